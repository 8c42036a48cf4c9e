// The draw and typelib commands, run through the real tool binary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Runs the real tool as a child process and judges its commands by exit status, printed text and
// the file written. The tests get status and text from runTool, and the draw test then reads its
// bitmap back and checks header fields and pixels byte by byte.
struct ToolRun {
    int status = -1;
    std::string out;
};

// The shell splits the arguments at spaces, so one string can carry several. The status stays -1
// if the command cannot be started or does not exit normally.
ToolRun runTool(const std::string& arguments) {
    ToolRun r;
    std::string command = std::string(TESPVIEW_TOOL) + " " + arguments + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The caller must make sure that four bytes exist at the offset. The top byte is cast before the
// shift because it could otherwise reach the sign bit of an int.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// The process id keeps the files of parallel runs apart.
std::string tempPath(const char* name) {
    return testing::TempDir() + "/" + name + std::to_string(getpid());
}

TEST(DrawCommand, WritesTheFaceAsAnUprightBmpFile) {
    const std::string path = tempPath("face.bmp");
    ASSERT_EQ(runTool("draw " + path + " 120 40").status, 0);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    // The file header takes 14 bytes and the info header 40; the le32 reads below stay inside
    // these 54.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le32(bmp, 2), bmp.size());
    EXPECT_EQ(le32(bmp, 10), 54u);
    EXPECT_EQ(le32(bmp, 18), 120u);
    EXPECT_EQ(le32(bmp, 22), 40u);
    // A row takes 120 * 3 = 360 bytes, a multiple of four, so it needs no padding, and the file
    // has 54 + 14400 = 14454 bytes.
    ASSERT_EQ(bmp.size(), 54u + 120u * 3u * 40u);
    // Rows are bottom-up: the top row is the last one in the file.
    auto pixel = [&](int x, int y) {
        // For pixel(0, 0) this gives 54 + 39 * 360 = 14094, the start of the last row.
        size_t at = 54 + size_t(39 - y) * 360 + size_t(x) * 3;
        return std::vector<uint8_t>{bmp[at], bmp[at + 1], bmp[at + 2]};
    };
    const std::vector<uint8_t> white{255, 255, 255};
    EXPECT_EQ(pixel(0, 0), white);
    EXPECT_EQ(pixel(119, 39), white);
    // The icon sits centred at the top, five rows down; some of its pixels are not white.
    bool iconDrawn = false;
    // A box of 16 by 16 pixels, centred across the width: (120 - 16) / 2 = 52.
    for (int y = 5; y < 21; y++)
        for (int x = 52; x < 68; x++)
            iconDrawn |= pixel(x, y) != white;
    EXPECT_TRUE(iconDrawn);
}

TEST(DrawCommand, RefusesBadSizesAndMissingPath) {
    for (const char* args :
         {"draw", "draw /tmp/x.bmp 0 10", "draw /tmp/x.bmp 10", "draw /tmp/x.bmp a b"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(runTool(args).status, 2);
    }
    // The size may be left out, so this command is valid and fails only on writing, with 1 instead
    // of 2.
    EXPECT_EQ(runTool("draw /nonexistent-dir/face.bmp").status, 1);
}

TEST(TypelibCommand, PrintsBothInterfacesWithTheEvents) {
    ToolRun r = runTool("typelib");
    ASSERT_EQ(r.status, 0);
    // The space after the name matters: without it the events interface would match as well.
    EXPECT_NE(r.out.find("dispinterface _DTespSDKView "), std::string::npos);
    EXPECT_NE(r.out.find("dispinterface _DTespSDKViewEvents"), std::string::npos);
    for (const char* name :
         {"NoticeSession", "NoticeCamera", "NoticeIO", "NoticePicture", "NoticeAviFinished",
          "NoticeHttpBuffer", "NoticeIO21", "host", "errorCode"}) {
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    }
}

}  // namespace
