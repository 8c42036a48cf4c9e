// The trace file's records and notifications, and the picture files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"
#include "http/Trace.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Switches.h"

namespace tespview::test {
namespace {

namespace fs = std::filesystem;

// Checks the HTTP client's trace file, its notifications and its saved pictures by running real
// exchanges against a ScriptedServer, or by calling httpTrace and httpSavePicture directly. The
// TraceFiles fixture gives each test a fresh working directory and resets the process-wide
// switches after it. readTrace() turns the file back into records, while recordNotice() gathers
// notifier calls in the list guarded here. A fixed clock makes picture names predictable, and
// DebugCapture and FileSizeLimit let the failure cases be provoked and observed.
std::mutex g_notifiedMutex;
std::vector<int> g_notified;

void recordNotice(int wParam) {
    std::lock_guard<std::mutex> g(g_notifiedMutex);
    g_notified.push_back(wParam);
}

struct Record {
    uint32_t kind;
    uint32_t time;
    std::string data;
};

// Starts at the highest byte and shifts it up: bytes 04 03 02 01 give 0x01020304. The unsigned
// cast keeps bytes from 0x80 up from being sign-extended. The caller must make sure that four
// bytes exist at the offset.
uint32_t littleEndian(const std::string& s, std::size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

// Each record is a 12-byte header (kind, time, length) followed by length bytes of data. A file
// that is absent reads as empty and yields no records.
std::vector<Record> readTrace(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Record> records;
    std::size_t at = 0;
    while (at + 12 <= all.size()) {
        uint32_t length = littleEndian(all, at + 8);
        // Checked before substr, which would quietly shorten a cut record. With length 3 at offset
        // 0 the file needs at least 15 bytes.
        if (at + 12 + length > all.size()) {
            ADD_FAILURE() << "record runs past the end of the file";
            break;
        }
        records.push_back(
            {littleEndian(all, at), littleEndian(all, at + 4), all.substr(at + 12, length)});
        at += 12 + length;
    }
    // Fails when fewer than 12 stray bytes follow the last record, which the loop condition would
    // otherwise pass over.
    EXPECT_EQ(at, all.size());
    return records;
}

// Runs each test in a directory of its own, with the process-wide switches off afterwards.
class TraceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tespview-trace-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        old_ = fs::current_path();
        // The trace file is looked for in the working directory, so changing it keeps the tests'
        // files apart.
        fs::current_path(dir_);
        std::lock_guard<std::mutex> g(g_notifiedMutex);
        // The list is global and would otherwise still hold the notices of an earlier test.
        g_notified.clear();
    }
    void TearDown() override {
        platform::setTraceSwitch(0);
        platform::setPictureSwitch(false);
        platform::setTraceNotifier(nullptr);
        platform::setLocalTimeSource(nullptr);
        // Leaves the directory before it is removed, so later tests do not start in one that is
        // gone.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    fs::path dir_;
    fs::path old_;
};

TEST_F(TraceFiles, OneExchangeWritesThreeRecordsWithoutTheToken) {
    const std::string header =
        "HTTP/1.0 200 OK\r\nTessaline-Status: 0\r\nContent-Length: 5\r\n\r\n";
    ScriptedServer server({{readRequest(), send(header + "hello"), closeConn()}});
    Client client(server.port(), HTTP_AUTH);
    ASSERT_EQ(httpSetAuth(&client.conn, "admin", "secret"), 0);
    ASSERT_EQ(httpSetUserAgent(&client.conn, "UA"), 0);
    platform::setTraceSwitch(1);
    platform::setTraceNotifier(recordNotice);

    // Taken before the first traced call, as the lower bound for the record times. Both are whole
    // seconds cut to 32 bits, hence the inclusive comparisons below.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    ASSERT_EQ(httpGet(&client.conn, "/a"), 0);
    HttpReply r;
    ASSERT_EQ(httpReadReply(&client.conn, &r), 0);
    char body[16];
    ASSERT_EQ(httpReadBody(&client.conn, &r, body, 15), 5);

    // The token went to the server but not into the trace.
    server.waitRequests(1);
    EXPECT_NE(server.requests()[0].find("Authorization: Basic YWRtaW46c2VjcmV0\r\n"),
              std::string::npos);
    auto records = readTrace(dir_ / kHttpTraceFile);
    // One record each for the request, the reply's header block and the body, in that order.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].kind, 0u);
    EXPECT_EQ(records[0].data,
              "GET /a HTTP/1.0\r\nUser-Agent: UA\r\nAuthorization: Basic \r\n\r\n");
    EXPECT_EQ(records[1].kind, 1u);
    // The header block is traced in lower case and without the blank line that ends it.
    EXPECT_EQ(records[1].data, "http/1.0 200 ok\r\ntessaline-status: 0\r\ncontent-length: 5\r\n");
    EXPECT_EQ(records[2].kind, 2u);
    EXPECT_EQ(records[2].data, "hello");
    for (const auto& rec : records) {
        EXPECT_GE(rec.time, before);
        EXPECT_LE(rec.time, static_cast<uint32_t>(std::time(nullptr)));
    }
    std::lock_guard<std::mutex> g(g_notifiedMutex);
    // The notified value is not the record's kind: the kinds here run 0, 1, 2 while the notices
    // are 1, 2, 2.
    EXPECT_EQ(g_notified, (std::vector<int>{1, 2, 2}));

    struct stat st {};
    ASSERT_EQ(::stat((dir_ / kHttpTraceFile).c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TraceFiles, NothingIsWrittenOrNotifiedWhileTracingIsOff) {
    ScriptedServer server({{readRequest(), send(reply("HTTP/1.0", 200, {}, "x")), closeConn()}});
    Client client(server.port());
    // Installed although tracing is off, so that the empty list below proves no call was made, not
    // just that no one was listening.
    platform::setTraceNotifier(recordNotice);
    ASSERT_EQ(httpGet(&client.conn, "/a"), 0);
    HttpReply r;
    ASSERT_EQ(httpReadReply(&client.conn, &r), 0);
    EXPECT_FALSE(fs::exists(dir_ / kHttpTraceFile));
    std::lock_guard<std::mutex> g(g_notifiedMutex);
    EXPECT_TRUE(g_notified.empty());
}

TEST_F(TraceFiles, RecordLayoutIsLittleEndian) {
    httpTrace("abc", 3, 0x01020304, 2);
    // Null data with length 0 still makes a record, which is just the 12-byte header.
    httpTrace(nullptr, 0, 5, 1);
    std::ifstream in(dir_ / kHttpTraceFile, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The explicit length is needed because the text holds zero bytes: 12 + 3 for the first record
    // and 12 for the second make 27.
    EXPECT_EQ(all, std::string("\x02\0\0\0\x04\x03\x02\x01\x03\0\0\0abc"
                               "\x01\0\0\0\x05\0\0\0\0\0\0\0",
                               27));
}

platform::LocalTime fixedTime() {
    return {2026, 1, 2, 3, 4, 5, 6};
}

// JPEG bodies are saved, text bodies are not; pictures of one millisecond are all kept, each
// under a name of its own.
TEST_F(TraceFiles, JpegBodiesAreSavedAsPictures) {
    // A hex escape runs on as long as hex digits follow, so the letter after \xd8 must not be one
    // of a to f; the "p" here ends it.
    const std::string jpeg = "\xff\xd8picture\xff\xd9";
    const std::string bodies[] = {jpeg, "text", "\xff\xd8two\xff\xd9", "\xff\xd8three\xff\xd9"};
    std::vector<Script> scripts;
    for (const std::string& b : bodies) {
        const std::string kind = b == "text" ? "text/plain" : "image/jpeg";
        // Every script closes its connection, so each of the four requests arrives on a new one
        // and gets the next body.
        scripts.push_back({readRequest(),
                           send(reply("HTTP/1.0", 200, {"Content-Type: " + kind}, b)),
                           closeConn()});
    }
    ScriptedServer server(scripts);
    fs::create_directory(dir_ / "pics");
    platform::setPictureDirectory((dir_ / "pics").string());
    platform::setPictureSwitch(true);
    // With the clock fixed, all the pictures claim the same name, which forces the numbered
    // suffixes.
    platform::setLocalTimeSource(fixedTime);
    Client client(server.port());
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(httpGet(&client.conn, "/a"), 0);
        HttpReply r;
        ASSERT_EQ(httpReadReply(&client.conn, &r), 0);
        std::vector<char> body(100);
        ASSERT_GT(httpReadBody(&client.conn, &r, body.data(), 99), 0);
    }
    // The text body uses up no suffix: bodies 0, 2 and 3 become the plain name, -1 and -2.
    const std::pair<const char*, std::string> expected[] = {
        {"20260102-030405-006.jpg", jpeg},
        {"20260102-030405-006-1.jpg", bodies[2]},
        {"20260102-030405-006-2.jpg", bodies[3]},
    };
    std::vector<fs::path> files(fs::directory_iterator(dir_ / "pics"), fs::directory_iterator());
    EXPECT_EQ(files.size(), 3u);
    for (const auto& [name, content] : expected) {
        std::ifstream in(dir_ / "pics" / name, std::ios::binary);
        std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(saved, content) << name << ": only the bytes that came, not the whole buffer";
    }
}

// Collects what goes to the debugger output while it lives.
struct DebugCapture {
    DebugCapture() {
        // The sink holds a pointer to this object, so it must be removed before the object goes;
        // the destructor does that.
        platform::setDebugOutputSink([this](std::string_view text) {
            std::lock_guard<std::mutex> g(mutex);
            lines += text;
        });
    }
    // Sets an empty sink and not the previous one, so two captures must not overlap: the end of
    // one would silence the other.
    ~DebugCapture() { platform::setDebugOutputSink({}); }
    std::string text() {
        std::lock_guard<std::mutex> g(mutex);
        return lines;
    }
    std::mutex mutex;
    std::string lines;
};

// Files of this process may grow to `bytes` at most while it lives; a write past that fails
// (with EFBIG, the signal being ignored) as on a full device.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard one stays, so the destructor may raise the soft
        // limit again without privileges.
        limited.rlim_cur = bytes;
        ok = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        // By default this signal ends the process; ignored, it lets the write return an error that
        // the code under test can handle.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // Restored after the limit, so the default action is not back in force while files are
        // still limited.
        std::signal(SIGXFSZ, oldHandler);
    }
    rlimit saved{};
    bool ok = false;
    void (*oldHandler)(int) = nullptr;
};

// A picture that cannot be saved is reported and leaves no file behind; the exchange that
// read it is not a failure.
TEST_F(TraceFiles, PictureThatCannotBeSavedIsReported) {
    fs::create_directory(dir_ / "pics");
    platform::setPictureSwitch(true);
    platform::setLocalTimeSource(fixedTime);
    const struct {
        const char* name;
        std::string directory;
        std::size_t pictureBytes;
        rlim_t fileLimit;  // 0: none
        const char* reported;
    } cases[] = {
        // The picture fits the write buffer, so the close is what fails.
        {"close fails", (dir_ / "pics").string(), 100, 10, "not written"},
        {"write fails", (dir_ / "pics").string(), 200000, 1000, "not written"},
        {"no directory", (dir_ / "missing").string(), 10, 0, "not created"},
    };
    for (const auto& tc : cases) {
        platform::setPictureDirectory(tc.directory);
        const std::string picture(tc.pictureBytes, 'p');
        DebugCapture output;
        int saved;
        {
            // Lives only around the save, because the limit applies to the whole process and would
            // also hit a test log written to a file.
            std::unique_ptr<FileSizeLimit> limit;
            if (tc.fileLimit != 0) {
                limit = std::make_unique<FileSizeLimit>(tc.fileLimit);
                ASSERT_TRUE(limit->ok) << tc.name;
            }
            saved = httpSavePicture(picture.data(), picture.size());
        }
        EXPECT_EQ(saved, -1) << tc.name;
        EXPECT_NE(output.text().find(tc.reported), std::string::npos) << tc.name << output.text();
        EXPECT_NE(output.text().find(tc.directory), std::string::npos) << tc.name;
        // A file that was created but could not be filled must be removed again. The directory is
        // also shared by the cases, so a leftover would spoil the next one.
        EXPECT_TRUE(fs::is_empty(dir_ / "pics")) << tc.name;
    }

    // Through an exchange: the body is read all the same.
    ScriptedServer server(
        {{readRequest(), send(reply("HTTP/1.0", 200, {"Content-Type: image/jpeg"}, "jpg")),
          closeConn()}});
    platform::setPictureDirectory((dir_ / "missing").string());
    DebugCapture output;
    Client client(server.port());
    ASSERT_EQ(httpGet(&client.conn, "/a"), 0);
    HttpReply r;
    ASSERT_EQ(httpReadReply(&client.conn, &r), 0);
    char body[8];
    // The saving fails, yet the call returns the 3 bytes of the body as usual.
    EXPECT_EQ(httpReadBody(&client.conn, &r, body, 7), 3);
    EXPECT_NE(output.text().find("not created"), std::string::npos);
}

// A picture file's path holds at most 259 characters.
TEST_F(TraceFiles, PictureFileNamesUpTo259Characters) {
    platform::setPictureSwitch(true);
    platform::setLocalTimeSource(fixedTime);
    // "/20260102-030405-006.jpg" is 24 characters.
    const struct {
        std::size_t pathLength;
        int result;
    } cases[] = {{259, 1}, {260, -1}};
    for (const auto& tc : cases) {
        fs::path dir = dir_ / "p";
        // Pads the directory name so that the full path has exactly the wanted length. The
        // fixture's directory has 26 characters and "/p" makes 28, so 259 needs 207 more: 235 for
        // the directory plus 24 for the file. The += on a path adds no separator.
        dir += std::string(tc.pathLength - 24 - dir.string().size(), 'd');
        fs::create_directory(dir);
        platform::setPictureDirectory(dir.string());
        EXPECT_EQ(httpSavePicture("jpg", 3), tc.result) << tc.pathLength;
        // The path that is one character too long must leave no file, not one under a shortened
        // name. Each case has a directory of its own, so the first picture cannot be mistaken for
        // the second.
        EXPECT_EQ(fs::exists(dir / "20260102-030405-006.jpg"), tc.result == 1) << tc.pathLength;
    }
}

}  // namespace
}  // namespace tespview::test
