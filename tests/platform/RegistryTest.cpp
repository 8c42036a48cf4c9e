/*
 * Tests the registry tree in memory and as a file with several writers. The RegistryTree tests
 * build keys and values, then check lookup, deletion, size bounds and the text form that serialize
 * writes and parse reads. The RegistryFile tests go through readRegistry and updateRegistry, where
 * a callback changes the tree taken from the file before it is written back. The last test checks
 * how registryPath chooses its path from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <thread>

#include "platform/AtomicFile.h"
#include "platform/Registry.h"

using namespace tespview::platform;

namespace {
class RegistryFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tespview-reg-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Nothing here creates the directory "sub", so the first update of a test has to make it.
        path_ = dir_ + "/sub/registry.reg";
    }
    void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
    std::string dir_, path_;
};
}  // namespace

TEST(RegistryTree, ClassesRootIsTheMachineClassesTree) {
    RegistryTree t;
    ASSERT_TRUE(
        t.setValue("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32", "", RegValue::ofText("/m.so")));
    // Reads the value back through the long path and in lower case: the classes root stands for
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, and key names match whatever their case.
    EXPECT_EQ(t.value("hkey_local_machine\\software\\classes\\clsid\\{x}\\inprocserver32", ""),
              RegValue::ofText("/m.so"));
    EXPECT_TRUE(t.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE"));
    // Subkeys come back as bare last components, spelled as they were created.
    EXPECT_EQ(t.subkeys("HKEY_CLASSES_ROOT\\CLSID"), std::vector<std::string>{"{X}"});
    EXPECT_TRUE(t.deleteTree("HKEY_CLASSES_ROOT\\CLSID"));
    EXPECT_FALSE(t.keyExists("HKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32"));
    EXPECT_TRUE(t.keyExists("HKEY_CLASSES_ROOT"));
    // In turn: an empty path, a first part that is no root, an empty part between two backslashes,
    // and brackets, which mark key lines in the text form.
    for (const char* bad :
         {"", "SOFTWARE\\x", "HKEY_CLASSES_ROOT\\\\a", "HKEY_LOCAL_MACHINE\\[a]"}) {
        EXPECT_FALSE(t.createKey(bad)) << bad;
    }
}

TEST(RegistryTree, DeleteTreeTakesTheSubtreePastSiblingsThatSortBetween) {
    RegistryTree t;
    // "A B" and "A!" sort after "A" and before "A\\C".
    for (const char* key :
         {"HKEY_CURRENT_USER\\A\\C\\D", "HKEY_CURRENT_USER\\A B", "HKEY_CURRENT_USER\\A!"}) {
        ASSERT_TRUE(t.createKey(key)) << key;
    }
    // Space (0x20) and "!" (0x21) sort before the backslash (0x5C), so the keys below A do not
    // directly follow A. A deletion that stopped at the first key outside the subtree would leave
    // A\C and A\C\D behind, and one that matched the bare prefix "A" would take both siblings too.
    EXPECT_TRUE(t.deleteTree("hkey_current_user\\a"));
    EXPECT_EQ(t.keys(), (std::vector<std::string>{"HKEY_CURRENT_USER", "HKEY_CURRENT_USER\\A B",
                                                  "HKEY_CURRENT_USER\\A!"}));
}

TEST(RegistryTree, BoundsRefuseWhatWouldGrowWithoutEnd) {
    const std::string root = "HKEY_CURRENT_USER\\";
    RegistryTree t;
    // A path past the bound, whether given so or reached by expanding the classes root.
    std::string longest = root + std::string(RegistryTree::kMaxKeyPath - root.size(), 'k');
    EXPECT_TRUE(t.createKey(longest));
    EXPECT_FALSE(t.createKey(longest + "k"));
    EXPECT_FALSE(
        t.createKey("HKEY_CLASSES_ROOT\\" + std::string(RegistryTree::kMaxKeyPath - 20, 'k')));
    std::string deep = "HKEY_CURRENT_USER";
    // Each step adds a one-letter key in two characters, which gives the deepest nesting that the
    // length bound allows.
    while (deep.size() + 2 <= RegistryTree::kMaxKeyPath)
        deep += "\\d";
    EXPECT_TRUE(t.createKey(deep));
    RegistryTree u;
    EXPECT_FALSE(u.parse("TESPVIEW REGISTRY 1\n[" + longest + "k]\n"));

    // Values of one key.
    std::string text = "TESPVIEW REGISTRY 1\n[HKEY_CURRENT_USER\\V]\n";
    for (std::size_t i = 0; i < RegistryTree::kMaxValuesPerKey; i++) {
        ASSERT_TRUE(t.setValue(root + "V", "v" + std::to_string(i), RegValue::ofDword(1)));
        text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
    }
    // The key is full, but value names ignore case, so "V0" replaces "v0" and adds nothing.
    EXPECT_TRUE(t.setValue(root + "V", "V0", RegValue::ofDword(2)));  // replacing is fine
    EXPECT_FALSE(t.setValue(root + "V", "one more", RegValue::ofDword(1)));
    EXPECT_TRUE(u.parse(text));
    EXPECT_FALSE(u.parse(text + "\"one more\"=dword:00000001\n"));

    // Keys of the tree: refused whole, so a key is never made without its parent.
    RegistryTree k;
    // The loop makes kMaxKeys - 2 keys, and the root they share brings the total to kMaxKeys - 1,
    // so one place is left.
    for (std::size_t i = 0; i + 2 < RegistryTree::kMaxKeys; i++)  // with the root: all but one
        ASSERT_TRUE(k.createKey(root + std::to_string(i)));
    const std::size_t before = k.keys().size();
    // This needs two new keys, x and x\y, with room for one. The unchanged count shows that x was
    // not left behind.
    EXPECT_FALSE(k.createKey(root + "x\\y"));
    EXPECT_EQ(k.keys().size(), before);
    EXPECT_TRUE(k.createKey(root + "x"));
    EXPECT_FALSE(k.createKey(root + "y"));
    EXPECT_TRUE(k.createKey(root + "x"));  // it exists
}

TEST(RegistryTree, SerializesAndParsesBack) {
    RegistryTree t;
    t.setValue("HKEY_CLASSES_ROOT\\A", "", RegValue::ofText("quote \" and \\ and\nline"));
    t.setValue("HKEY_CLASSES_ROOT\\A", "Count", RegValue::ofDword(0x20591));
    // A key without values has to be written out too, or it would be lost on the way back.
    t.createKey("HKEY_CURRENT_USER\\Empty");
    RegistryTree u;
    ASSERT_TRUE(u.parse(t.serialize())) << t.serialize();
    EXPECT_EQ(u.serialize(), t.serialize());
    EXPECT_EQ(u.value("HKEY_CLASSES_ROOT\\A", "count"), RegValue::ofDword(0x20591));
}

TEST(RegistryTree, DamagedTextIsRefusedWhole) {
    // The faults in order: no header, a value before any key, an unclosed key line, an unclosed
    // text, a dword of three digits instead of eight, and an unknown root.
    const char* damaged[] = {
        "no header\n",
        "TESPVIEW REGISTRY 1\n\"v\"=\"outside any key\"\n",
        "TESPVIEW REGISTRY 1\n[HKEY_CLASSES_ROOT\\A\n",
        "TESPVIEW REGISTRY 1\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"unterminated\n",
        "TESPVIEW REGISTRY 1\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=dword:123\n",
        "TESPVIEW REGISTRY 1\n[NOWHERE\\A]\n",
    };
    for (const char* text : damaged) {
        RegistryTree t;
        t.createKey("HKEY_CLASSES_ROOT\\Kept");
        EXPECT_FALSE(t.parse(text)) << text;
        // A failed parse must leave the earlier content of the tree in place.
        EXPECT_TRUE(t.keyExists("HKEY_CLASSES_ROOT\\Kept"));
    }
}

TEST_F(RegistryFile, UpdatesAreWrittenAtomicallyAndDamageIsLeftAlone) {
    RegistryTree t;
    ASSERT_EQ(readRegistry(t, path_), RegStatus::Ok);  // no file yet: empty
    EXPECT_TRUE(t.empty());
    ASSERT_EQ(updateRegistry(
                  [](RegistryTree& r) {
                      return r.setValue("HKEY_CLASSES_ROOT\\K", "", RegValue::ofText("v"));
                  },
                  path_),
              RegStatus::Ok);
    ASSERT_EQ(readRegistry(t, path_), RegStatus::Ok);
    EXPECT_EQ(t.value("HKEY_CLASSES_ROOT\\K", ""), RegValue::ofText("v"));

    std::string damaged = "TESPVIEW REGISTRY 1\n[HKEY_CLASSES_ROOT\\K\n";
    ASSERT_TRUE(writeFileAtomically(path_, damaged, 0600));
    bool called = false;
    EXPECT_EQ(updateRegistry(
                  [&](RegistryTree&) {
                      called = true;
                      return true;
                  },
                  path_),
              RegStatus::Damaged);
    // The callback must not run on a damaged file: its result would be written over content that
    // could still be repaired by hand.
    EXPECT_FALSE(called);
    std::string after;
    ASSERT_EQ(readWholeFile(path_, 1 << 20, after), ReadFileResult::Ok);
    EXPECT_EQ(after, damaged);
    EXPECT_EQ(readRegistry(t, path_), RegStatus::Damaged);
}

TEST_F(RegistryFile, ConcurrentUpdatesLoseNothing) {
    constexpr int kThreads = 4, kEach = 25;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // The loop variable i is captured by value, because it changes and goes out of scope while
        // the threads still run.
        threads.emplace_back([&, i] {
            for (int k = 0; k < kEach; k++) {
                // Each update reads the whole file, changes the tree and writes everything back.
                // Unless those steps exclude other writers, a thread could write back a tree that
                // lacks a value another had just added, and some of the 4 * 25 = 100 names would
                // be missing below.
                updateRegistry(
                    [&](RegistryTree& r) {
                        std::string name = std::to_string(i) + "-" + std::to_string(k);
                        return r.setValue("HKEY_CURRENT_USER\\T", name, RegValue::ofDword(1));
                    },
                    path_);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    RegistryTree t;
    ASSERT_EQ(readRegistry(t, path_), RegStatus::Ok);
    for (int i = 0; i < kThreads; i++) {
        for (int k = 0; k < kEach; k++) {
            EXPECT_TRUE(
                t.value("HKEY_CURRENT_USER\\T", std::to_string(i) + "-" + std::to_string(k)));
        }
    }
}

TEST(RegistryPath, FollowsTheEnvironment) {
    // The value is copied because the setenv call below may invalidate the pointer that getenv
    // returned.
    std::string saved = std::getenv("TESPVIEW_REGISTRY") ? std::getenv("TESPVIEW_REGISTRY") : "";
    ::setenv("TESPVIEW_REGISTRY", "/x/r.reg", 1);
    EXPECT_EQ(registryPath(), "/x/r.reg");
    ::unsetenv("TESPVIEW_REGISTRY");
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    // Without TESPVIEW_REGISTRY the path is built below XDG_CONFIG_HOME, whereas the variable
    // itself names the whole file.
    EXPECT_EQ(registryPath(), "/cfg/tespview/registry.reg");
    if (!saved.empty())
        ::setenv("TESPVIEW_REGISTRY", saved.c_str(), 1);
}
