/*
 * Tests that a set of typed fields survives being saved and loaded, first in memory and then
 * through files. Values lists its fields once in exchange(), and that same call writes them when
 * the exchange came from forSave and reads them when it came from forLoad. In the file tests,
 * savePropertyFile splits the saved set between a property file and a FileSecretStore, and
 * loadPropertyFile joins the two again before a load exchange runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/PropertyExchange.h"

using namespace tespview::platform;

namespace {
// The defaults double as expected results: a load that finds nothing usable for a name leaves the
// member alone, so the tests compare with these values. The top bit of mode is set, so it does not
// fit a signed 32-bit integer.
struct Values {
    std::string host = "cam";
    std::string passwd = "s3cret";
    int16_t priority = 3;
    int32_t port = 80;
    uint32_t mode = 0x80000001u;
    int32_t flag = 1;

    // The order of these calls becomes the order of the saved entries. SavesInOrderAndLoadsBack
    // looks at entries 0, 1 and 5 by index, so a field added or moved here shifts what it checks.
    void exchange(PropertyExchange& px) {
        px.exchange("host", host);
        px.exchangeSecret("passwd", passwd);
        px.exchange("priority", priority);
        px.exchange("port", port);
        px.exchange("mode", mode);
        px.exchangeFlag("flag", flag);
    }
};

class TempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/tespview-px-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string dir_;
};
}  // namespace

TEST(PropertyExchange, SavesInOrderAndLoadsBack) {
    Values v;
    v.host = "a \"quoted\"\nname";
    PropertyExchange save = PropertyExchange::forSave();
    v.exchange(save);
    const auto& e = save.set().entries;
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[0].name, "host");
    EXPECT_EQ(e[1].name, "passwd");
    EXPECT_TRUE(e[1].secret);
    EXPECT_EQ(e[5].value, "true");

    Values w;
    // Each field is set to something other than what v holds, so a load that silently did nothing
    // could not pass.
    w.host.clear(), w.passwd.clear(), w.priority = 0, w.port = 0, w.mode = 0, w.flag = 0;
    // The reference e points into the set held by save and must not be used once takeSet() has
    // handed that set over.
    PropertyExchange load = PropertyExchange::forLoad(save.takeSet());
    w.exchange(load);
    EXPECT_EQ(w.host, v.host);
    EXPECT_EQ(w.passwd, v.passwd);
    EXPECT_EQ(w.priority, 3);
    EXPECT_EQ(w.port, 80);
    EXPECT_EQ(w.mode, 0x80000001u);
    EXPECT_EQ(w.flag, 1);
}

TEST(PropertyExchange, MissingOrMalformedValuesKeepTheCurrentOnes) {
    PropertySet set;
    // Host lacks its quotes, 40000 is above 32767, -1 is outside an unsigned field, "maybe" is no
    // truth value and passwd has no entry, so all of these keep their defaults. Only port changes,
    // because hexadecimal is accepted: 0x51 is 5 * 16 + 1 = 81.
    set.entries = {{"host", "unquoted", false},
                   {"priority", "40000", false},  // does not fit 16 bits
                   {"port", "0x51", false},
                   {"mode", "-1", false},
                   {"flag", "maybe", false}};
    Values v;
    PropertyExchange load = PropertyExchange::forLoad(set);
    v.exchange(load);
    EXPECT_EQ(v.host, "cam");
    EXPECT_EQ(v.passwd, "s3cret");
    EXPECT_EQ(v.priority, 3);
    EXPECT_EQ(v.port, 81);
    EXPECT_EQ(v.mode, 0x80000001u);
    EXPECT_EQ(v.flag, 1);
}

TEST(PropertyExchange, QuotedTextsRoundTrip) {
    for (std::string t : {std::string(""), std::string("plain"), std::string("tab\tq\"b\\s"),
                          std::string("\x01\x7f\xe6\x97\xa5")}) {
        EXPECT_EQ(unquoteText(quoteText(t)), t);
    }
    // The explicit length of 7 is needed because the expected text contains a zero byte, at which
    // a string built from the bare literal would end.
    EXPECT_EQ(unquoteText("\"\\a\\b\\f\\v\\x41\\0\\'\""), std::string("\a\b\f\vA\0'", 7));
    // "\x" takes exactly two hex digits.
    for (const char* bad : {"", "\"", "abc", "\"a\"b\"", "\"trailing\\\"", "\"\\q\"", "\"\\x1 \"",
                            "\"\\x4\"", "\"\\x 41\""}) {
        // Refusal is nullopt and not an empty text, since a pair of quotes with nothing between
        // them is a valid empty text. In the trailing-backslash case the last quote counts as
        // escaped, so the text is never closed.
        EXPECT_EQ(unquoteText(bad), std::nullopt) << bad;
    }
}

TEST_F(TempDir, PasswordGoesOnlyToAnOwnerOnlySecretFile) {
    std::string path = dir_ + "/props.txt";
    FileSecretStore secrets(secretPathFor(path));
    Values v;
    PropertyExchange save = PropertyExchange::forSave();
    v.exchange(save);
    ASSERT_TRUE(savePropertyFile(path, save.set(), secrets));

    std::string text = read(path);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_EQ(text.find("passwd"), std::string::npos) << text;
    // This also proves that the file was read: read() gives an empty string for a file it cannot
    // open, and the two searches above would pass on that.
    EXPECT_NE(text.find("host=\"cam\"\n"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(secrets.path().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(read(secrets.path()).find("s3cret"), std::string::npos);

    PropertySet set;
    ASSERT_TRUE(loadPropertyFile(path, {"passwd"}, secrets, set));
    Values w;
    // Differs from the saved password, so the match below can only come from the secret file.
    w.passwd = "other";
    PropertyExchange load = PropertyExchange::forLoad(set);
    w.exchange(load);
    EXPECT_EQ(w.passwd, "s3cret");
}

TEST_F(TempDir, APasswordWrittenIntoThePropertyFileIsIgnored) {
    std::string path = dir_ + "/props.txt";
    // The last line has neither an equals sign nor a line end; it is skipped without failing the
    // load.
    ASSERT_TRUE(writeFileAtomically(path, "host=\"h\"\npasswd=\"planted\"\ntruncated", 0644));
    FileSecretStore secrets(secretPathFor(path));  // does not exist
    PropertySet set;
    ASSERT_TRUE(loadPropertyFile(path, {"passwd"}, secrets, set));
    Values v;
    PropertyExchange load = PropertyExchange::forLoad(set);
    v.exchange(load);
    EXPECT_EQ(v.host, "h");
    // The planted line is dropped and there is no secret file, so the member keeps its default. A
    // missing property file, in contrast, fails the load, as the next check shows.
    EXPECT_EQ(v.passwd, "s3cret");
    EXPECT_FALSE(loadPropertyFile(dir_ + "/missing", {}, secrets, set));
}

TEST_F(TempDir, ALongFileLoadsEachNameOnceWithTheFirstLineWinning) {
    std::string path = dir_ + "/props.txt";
    std::string text = "passwd=\"planted\"\n";
    const int kNames = 70000;  // close to the most a file of the largest size holds
    // 'n' a char, not a one-letter string: GCC 12 at -O3 warns falsely (-Wrestrict) on a
    // one-letter literal put before a temporary string.
    for (int i = 0; i < kNames; i++)
        text += 'n' + std::to_string(i) + "=" + std::to_string(i) + "\n";
    text += "n7=\"later\"\n";
    ASSERT_TRUE(writeFileAtomically(path, text, 0644));
    FileSecretStore secrets(secretPathFor(path));
    PropertySet set;
    ASSERT_TRUE(loadPropertyFile(path, {"passwd"}, secrets, set));
    // The file has 70002 lines, but the planted password and the second n7 add no entry.
    ASSERT_EQ(set.entries.size(), size_t(kNames));
    EXPECT_EQ(set.find("passwd"), nullptr);
    ASSERT_NE(set.find("n7"), nullptr);
    EXPECT_EQ(set.find("n7")->value, "7");
    EXPECT_EQ(set.entries.back().name, "n" + std::to_string(kNames - 1));
}

// A file that yields nothing says so: no name=value line fails the load, and lines whose values
// fit nothing leave the exchange with nothing loaded.
TEST_F(TempDir, AFileThatYieldsNothingReportsIt) {
    const struct {
        const char* name;
        std::string content;
        bool lines;  // loadPropertyFile finds name=value lines
        int loaded;
    } cases[] = {
        {"empty", "", false, 0},
        {"bytes without a line of a value", std::string("\x89PNG\r\n\x1a\n\0\xff\xfe", 11), false,
         0},
        {"CR line ends", "host=\"h\"\rport=81\rpriority=2\r", true, 0},
        {"names nobody asks for", "colour=1\nsize=2\n", true, 0},
        {"one value that fits", "garbage\nport=81\n", true, 1},
    };
    // The case with CR line ends has no line feed, so all of it is one line: host, with a value
    // that runs on past the closing quote and is refused. Had CR ended a line, port and priority
    // would have loaded.
    for (const auto& c : cases) {
        const std::string path = dir_ + "/props.txt";
        ASSERT_TRUE(writeFileAtomically(path, c.content, 0644));
        FileSecretStore secrets(secretPathFor(path));
        PropertySet set;
        EXPECT_EQ(loadPropertyFile(path, {"passwd"}, secrets, set), c.lines) << c.name;
        Values v;
        PropertyExchange load = PropertyExchange::forLoad(set);
        v.exchange(load);
        EXPECT_EQ(load.loaded(), c.loaded) << c.name;
        EXPECT_EQ(v.host, "cam") << c.name;
    }
}
