// `tespview decode` writes the decoder's bitmap as a BMP file and names the status on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <stdlib.h>

#include "tests/jpeg/JpegFixtures.h"

#ifdef TESPVIEW_TOOL

namespace tespview::jpegtest {
namespace {

namespace fs = std::filesystem;

// One run of the tool; exitCode is -1 when it could not be started or did not exit normally.
struct ToolRun {
    int exitCode;
    std::string output;
};

ToolRun runTool(const std::string& arguments) {
    // Standard error is merged into the pipe, so the status names that the tests search for end up
    // in output.
    std::string command = std::string(TESPVIEW_TOOL) + " decode " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ToolRun run{-1, {}};
    if (pipe == nullptr)
        return run;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr)
        run.output += buffer;
    int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    // Stream buffer iterators take the bytes unformatted, whitespace included. A file that cannot
    // be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // Bytes are promoted to int before the shift, so the top one is cast first to keep values from
    // 0x80 up out of the sign bit. The bytes 36 04 00 00 give 0x436, or 1078. The caller makes
    // sure that at + 3 is inside the vector.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

class DecodeToolTest : public ::testing::Test {
  protected:
    // A directory of its own per test, even with test programs running side by side.
    fs::path dir_ = [] {
        std::string pattern = (fs::temp_directory_path() / "tespview-decode-XXXXXX").string();
        // mkdtemp writes the final name into pattern itself, so on success pattern is the path; on
        // failure the path is empty and SetUp stops the test.
        return fs::path(mkdtemp(pattern.data()) != nullptr ? pattern : std::string());
    }();
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(DecodeToolTest, WritesHeaderTableAndRows) {
    for (int channels : {1, 3}) {
        // Neither 19 nor 57 bytes is a multiple of four, so both channel counts exercise row
        // padding.
        std::vector<uint8_t> jpeg =
            encode(makePicture(19, 11, channels, Content::Mixed), {.h0 = 2, .v0 = 2});
        writeFile(dir_ / "in.jpg", jpeg);
        // An empty string leaves the tier to the tool. Each run is compared with the same kind of
        // in-process decode, so the tiers must agree byte for byte.
        for (const char* tier : {"", " --tier portable", " --tier avx2", " --tier avx512"}) {
            ToolRun run =
                runTool((dir_ / "in.jpg").string() + " " + (dir_ / "out.bmp").string() + tier);
            ASSERT_EQ(run.exitCode, 0) << run.output;
            std::vector<uint8_t> bmp = readFile(dir_ / "out.bmp");
            Decoded ours = decodeOurs(jpeg);
            size_t table = channels == 1 ? 1024 : 0;
            size_t stride = (channels * 19 + 3) & ~3u;
            // One channel: stride 20 and a 1024-byte table give 14 + 40 + 1024 + 220 = 1298 bytes.
            // Three channels: stride 60 and no table give 14 + 40 + 660 = 714. This must be fatal,
            // because the checks below index into the file by these sizes.
            ASSERT_EQ(bmp.size(), 14 + 40 + table + stride * 11);
            EXPECT_EQ(bmp[0], 'B');
            EXPECT_EQ(bmp[1], 'M');
            EXPECT_EQ(le32(bmp, 2), bmp.size());
            EXPECT_EQ(le32(bmp, 10), 14 + 40 + table);
            // Header and table as the decoder filled them, then the rows it wrote.
            EXPECT_EQ(0, std::memcmp(bmp.data() + 14, ours.dib.data(), 40 + table));
            // The in-process buffer keeps 1024 bytes for a table even at 24 bits, so its rows
            // start at a fixed offset while those in the file follow the header directly.
            EXPECT_EQ(0, std::memcmp(bmp.data() + 14 + 40 + table, ours.dib.data() + 40 + 1024,
                                     stride * 11));
        }
    }
}

TEST_F(DecodeToolTest, FailureNamesTheStatus) {
    // Only the start-of-image marker, with no frame or scan after it.
    writeFile(dir_ / "bad.jpg", {0xFF, 0xD8});
    ToolRun run = runTool((dir_ / "bad.jpg").string() + " " + (dir_ / "out.bmp").string());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("JPG_E_FORMAT"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    EXPECT_NE(runTool("only-one-argument").exitCode, 0);
}

TEST_F(DecodeToolTest, AFrameTooLargeToHoldIsRefused) {
    // A small picture whose frame header declares 60000 x 60000 (about 10 GB of rows).
    std::vector<uint8_t> jpeg = encode(makePicture(16, 16, 3, Content::Mixed), {});
    const uint8_t frameMarker[] = {0xFF, 0xC0};
    auto sof =
        std::search(jpeg.begin(), jpeg.end(), std::begin(frameMarker), std::end(frameMarker));
    ASSERT_NE(sof, jpeg.end());
    // After the two marker bytes come a two-byte length and one byte of precision, which puts the
    // height at offset 5 and the width at 7. Both are big-endian: 60000 is 0xEA60, stored as EA
    // 60. Overwriting in place leaves the segment length valid.
    for (auto at : {sof + 5, sof + 7}) {
        at[0] = 60000 >> 8;
        at[1] = 60000 & 0xFF;
    }
    writeFile(dir_ / "huge.jpg", jpeg);
    ToolRun run = runTool((dir_ / "huge.jpg").string() + " " + (dir_ / "out.bmp").string());
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.output.find("JPG_E_NOMEM"), std::string::npos) << run.output;
    // A refusal must not leave an output file behind, not even a partial one.
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

}  // namespace
}  // namespace tespview::jpegtest

#endif
