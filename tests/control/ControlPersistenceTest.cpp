/*
 * Saves and loads the control's properties and checks what reaches the file, the secret store and
 * a second control. Ordinary values travel in a text file of name=value lines, while the password
 * goes to a secret store: a file beside the first one by default, or one the caller passes in.
 * Loading is tolerant line by line, keeping the current value where an entry is bad or absent, and
 * fails only when the file is missing or yields nothing in these tests.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "TempDir.h"
#include "control/CPLCtrlCtrl.h"

using namespace tespview;

namespace {
// A container's own secret store.
struct MemorySecrets : platform::SecretStore {
    std::map<std::string, std::string> values;
    // An unknown name gives no value, which differs from a stored empty secret.
    std::optional<std::string> read(const std::string& name) override {
        auto it = values.find(name);
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    // Replaces the whole set: a name absent from v is gone afterwards, and the last of two equal
    // names wins.
    bool writeAll(const std::vector<std::pair<std::string, std::string>>& v) override {
        values.clear();
        for (const auto& [n, x] : v)
            values[n] = x;
        return true;
    }
};

// Each value differs from the control's default, so a property dropped on the way shows up as its
// default after loading. The password contains an equals sign and a quote, the characters with a
// meaning in the file's own syntax.
void setAll(CPLCtrlCtrl& c) {
    c.setHost("cam.example");
    c.setUser("viewer");
    c.setPasswd("pa=ss\"word");
    c.setUserAgent("");
    c.setProxyHost("proxy");
    c.setPort(8080);
    c.setPriority(-2);
    c.setEnableAuth(false);
    c.setConnectTimeout(5);
    c.setRecvTimeout(6);
    c.setEnableProxy(false);
    c.setProxyPort(8000);
    c.setMaxFrameRate(5);
    c.setVideoChannel(2);
    // The top bit is set, so the value survives only if it is written and read as an unsigned
    // 32-bit number.
    c.setMode(0x80000001u);
    c.setImageSize(3);
    c.setHttpVersion(10);
    c.setAviOption(6);
}
}  // namespace

using ControlPersistence = test::TempDirTest;

TEST_F(ControlPersistence, WritesTheEighteenNamesInOrder) {
    CPLCtrlCtrl c;
    platform::PropertyExchange px = platform::PropertyExchange::forSave();
    c.doPropExchange(px);
    std::vector<std::string> names;
    for (const auto& e : px.set().entries)
        names.push_back(e.name);
    // Three entries for the format version and the extent come before the eighteen properties.
    const std::vector<std::string> expected = {
        "_version",    "_extentX",    "_extentY",  "host",         "user",         "passwd",
        "userAgent",   "proxyHost",   "port",      "priority",     "enableAuth",   "connectTimeout",
        "recvTimeout", "enableProxy", "proxyPort", "maxFrameRate", "videoChannel", "mode",
        "imageSize",   "httpVersion", "aviOption"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(px.set().entries[0].value, "65536");  // format version 1.0
}

TEST_F(ControlPersistence, RoundTripThroughTheDefaultStore) {
    std::string path = dir_ + "/control.props";
    CPLCtrlCtrl a;
    setAll(a);
    ASSERT_TRUE(a.saveProperties(path));

    std::string text = readFile(path);
    // Searches for the part before the quote, so the password would be found even if the quote had
    // been escaped.
    EXPECT_EQ(text.find("pa=ss"), std::string::npos) << text;
    EXPECT_EQ(text.find("passwd"), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat((path + ".secret").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CPLCtrlCtrl b;
    ASSERT_TRUE(b.loadProperties(path));
    EXPECT_EQ(b.getHost(), "cam.example");
    EXPECT_EQ(b.getUser(), "viewer");
    EXPECT_EQ(b.getPasswd(), "pa=ss\"word");
    EXPECT_EQ(b.getUserAgent(), std::nullopt);  // empty agent kept as empty
    EXPECT_EQ(b.getProxyHost(), "proxy");
    EXPECT_EQ(b.getPort(), 8080);
    EXPECT_EQ(b.getPriority(), -2);
    EXPECT_FALSE(b.getEnableAuth());
    EXPECT_EQ(b.getConnectTimeout(), 5);
    EXPECT_EQ(b.getRecvTimeout(), 6);
    EXPECT_FALSE(b.getEnableProxy());
    EXPECT_EQ(b.getProxyPort(), 8000);
    EXPECT_EQ(b.getMaxFrameRate(), 5);
    // The period follows from the loaded rate, 1000 / 5 = 200 ms, although setMaxFrameRate was not
    // called on this control.
    EXPECT_EQ(b.frameIntervalMs(), 200);
    EXPECT_EQ(b.getVideoChannel(), 2);
    EXPECT_EQ(b.getMode(), 0x80000001u);
    EXPECT_EQ(b.getImageSize(), 3);
    EXPECT_EQ(b.getHttpVersion(), 10);
    EXPECT_EQ(b.getAviOption(), 6);
    // A load leaves the control unmodified, whereas setters such as setPort mark it.
    EXPECT_FALSE(b.isModified());
}

TEST_F(ControlPersistence, AContainerMayKeepThePassword) {
    std::string path = dir_ + "/control.props";
    MemorySecrets secrets;
    CPLCtrlCtrl a;
    a.setPasswd("hidden");
    ASSERT_TRUE(a.saveProperties(path, &secrets));
    EXPECT_EQ(secrets.values["passwd"], "hidden");
    // With a store passed in, the default secret file must not be created as well.
    EXPECT_FALSE(std::filesystem::exists(path + ".secret"));
    CPLCtrlCtrl b;
    ASSERT_TRUE(b.loadProperties(path, &secrets));
    EXPECT_EQ(b.getPasswd(), "hidden");
}

TEST_F(ControlPersistence, LoadedValuesSkipTheSetterRules) {
    std::string path = dir_ + "/control.props";
    // The setters would turn these into port 80, version 11, rate 30 and mode 1; loading takes
    // them as they stand.
    writeFile(path, "port=0\nhttpVersion=12\nmaxFrameRate=99\nmode=3\n");
    CPLCtrlCtrl c;
    ASSERT_TRUE(c.loadProperties(path));
    EXPECT_EQ(c.getPort(), 0);
    EXPECT_EQ(c.getHttpVersion(), 12);
    EXPECT_EQ(c.getMaxFrameRate(), 99);
    EXPECT_EQ(c.frameIntervalMs(), 33);  // no period for an out-of-range rate
    EXPECT_EQ(c.getMode(), 3u);
}

TEST_F(ControlPersistence, BadOrMissingValuesKeepTheCurrentOnes) {
    std::string path = dir_ + "/control.props";
    // Only host and recvTimeout are usable here. The priority 70000 does not fit 16 bits, and the
    // final line ends in the middle of its name.
    writeFile(path,
              "# a damaged set\n"
              "host=\"kept\"\n"
              "unknownName=5\n"
              "port=eighty\n"
              "priority=70000\n"
              "enableAuth=perhaps\n"
              "user=\"unterminated\n"
              "no equals sign\n"
              "=novalue\n"
              "recvTimeout=12\n"
              "proxyPo");  // cut short
    CPLCtrlCtrl c;
    c.setUser("before");
    c.setPort(81);
    c.setPasswd("secret");
    // Two good entries are enough for the load to succeed in spite of the damaged ones.
    ASSERT_TRUE(c.loadProperties(path));
    EXPECT_EQ(c.getHost(), "kept");
    EXPECT_EQ(c.getRecvTimeout(), 12);
    EXPECT_EQ(c.getPort(), 81);
    EXPECT_EQ(c.getPriority(), 0);
    EXPECT_TRUE(c.getEnableAuth());
    EXPECT_EQ(c.getUser(), "before");
    EXPECT_EQ(c.getPasswd(), "secret");  // no secret file: unchanged
    EXPECT_EQ(c.getProxyPort(), 3128);
    EXPECT_FALSE(c.loadProperties(dir_ + "/missing.props"));
}

TEST_F(ControlPersistence, AFileThatYieldsNothingIsNotALoad) {
    std::string noise(4096, '\0');
    // The seed must not be zero, since xorshift would then produce nothing but zeros.
    uint32_t x = 2463534242u;  // xorshift: the same bytes every run
    for (char& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    // The second content separates its entries with carriage returns alone, and none of them may
    // be taken: host stays "before" and port stays 80.
    for (const std::string& content : {noise, std::string("host=\"h\"\rport=81\rpriority=2\r")}) {
        const std::string path = dir_ + "/control.props";
        writeFile(path, content);
        CPLCtrlCtrl c;
        c.setHost("before");
        EXPECT_FALSE(c.loadProperties(path));
        EXPECT_EQ(c.getHost(), "before");
        EXPECT_EQ(c.getPort(), 80);
    }
}
