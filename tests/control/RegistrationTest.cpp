/*
 * Registers and unregisters the control against a registry file in a temporary directory and
 * compares what the file holds afterwards. The fixture also points TESPVIEW_REGISTRY at that file,
 * because calls such as getModuleVersion take no path and have to find it through the environment.
 * The remaining tests check the version arithmetic and the property page, and need no registry.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "TempDir.h"
#include "control/CPLCtrlCtrl.h"
#include "control/CPLCtrlPropPage.h"
#include "control/Registration.h"
#include "platform/Registry.h"

using namespace tespview;
using platform::RegistryTree;
using platform::RegValue;

namespace {
class Registration : public test::TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        // The base SetUp must have run by now, since it creates dir_.
        file_ = dir_ + "/registry.reg";
        const char* old = ::getenv("TESPVIEW_REGISTRY");
        // Copied into a string because the setenv below may invalidate the pointer. Having no
        // value means the variable was unset, which TearDown restores differently from an empty
        // one.
        saved_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TESPVIEW_REGISTRY", file_.c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv("TESPVIEW_REGISTRY", saved_->c_str(), 1);
        } else {
            ::unsetenv("TESPVIEW_REGISTRY");
        }
        TempDirTest::TearDown();
    }
    // Reads the file afresh on each call, so the tests compare what was really written. A failed
    // read is reported with EXPECT because a fatal assertion cannot be used in a function that
    // returns a value.
    RegistryTree tree() {
        RegistryTree t;
        EXPECT_EQ(platform::readRegistry(t, file_), platform::RegStatus::Ok);
        return t;
    }
    std::string file_;
    std::optional<std::string> saved_;
};

const std::string kClsid = "HKEY_CLASSES_ROOT\\CLSID\\{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}";
}  // namespace

TEST_F(Registration, WritesEveryKeyOnceAndRemovesThemAll) {
    // Plants an entry that belongs to another component, which unregistering must leave in place.
    ASSERT_EQ(platform::updateRegistry(
                  [](RegistryTree& t) {
                      return t.setValue("HKEY_CLASSES_ROOT\\CLSID\\{other}", "",
                                        RegValue::ofText("someone else"));
                  },
                  file_),
              platform::RegStatus::Ok);
    // The serialized text is the yardstick: the file must return to exactly this after
    // unregistering.
    std::string before = tree().serialize();
    EXPECT_FALSE(tree().keyExists(kClsid));

    ASSERT_EQ(registration::registerServer("/opt/m/libtespviewctl.so", file_), registration::kOk);
    std::string once = tree().serialize();
    // A second registration with the same path must neither add nor change anything.
    ASSERT_EQ(registration::registerServer("/opt/m/libtespviewctl.so", file_), registration::kOk);
    EXPECT_EQ(tree().serialize(), once);

    RegistryTree t = tree();
    struct Expect {
        std::string key;
        std::string name;
        std::string value;
    };
    const std::string lib = "HKEY_CLASSES_ROOT\\TypeLib\\{A7D05E13-62BC-4F09-8E41-1B93C2F7D066}";
    const Expect expected[] = {
        {"HKEY_CLASSES_ROOT\\Tamsk.TespSdkViewer\\CLSID", "",
         "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"},
        {"HKEY_CLASSES_ROOT\\Tamsk.TespSdkViewer\\CurVer", "", "Tamsk.TespSdkViewer.1"},
        {"HKEY_CLASSES_ROOT\\Tamsk.TespSdkViewer.1\\CLSID", "",
         "{3C9E41A7-0D52-4B86-A1F3-7E20C64B95D8}"},
        {kClsid, "", "Pellion Tessaline SDK Viewer Control (001)"},
        {kClsid + "\\VersionIndependentProgID", "", "Tamsk.TespSdkViewer"},
        {kClsid + "\\ProgID", "", "Tamsk.TespSdkViewer.1"},
        {kClsid + "\\InprocServer32", "", "/opt/m/libtespviewctl.so"},
        {kClsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {kClsid + "\\TypeLib", "", "{A7D05E13-62BC-4F09-8E41-1B93C2F7D066}"},
        {kClsid + "\\Version", "", "1.0"},
        {kClsid + "\\ToolboxBitmap32", "", "/opt/m/libtespviewctl.so, 203"},
        {kClsid + "\\MiscStatus\\1", "", "132497"},
        {"HKEY_CLASSES_ROOT\\CLSID\\{B58A3F0C-7E14-4A92-9D67-2C01E8F4A5B9}", "",
         "Pellion Tessaline SDK Viewer Control  Property Page"},
        {lib + "\\1.0", "", "TespSDKViewLib"},
        {lib + "\\1.0\\409\\module", "", "/opt/m/libtespviewctl.so"},
        {"HKEY_CLASSES_ROOT\\Interface\\{E14B7A90-5C26-4D3F-B8A5-09F6D21C3E7A}", "",
         "_DTespSDKView"},
        {"HKEY_CLASSES_ROOT\\Interface\\{0F6D2C84-9A31-4E5B-87C0-D4A9B1E5F213}\\TypeLib", "",
         "{A7D05E13-62BC-4F09-8E41-1B93C2F7D066}"},
    };
    // Reports every mismatch in one run, naming the key and value concerned.
    for (const Expect& e : expected) {
        EXPECT_EQ(t.value(e.key, e.name), RegValue::ofText(e.value)) << e.key << " " << e.name;
    }
    EXPECT_TRUE(t.keyExists(kClsid + "\\Control"));
    EXPECT_TRUE(t.keyExists(kClsid + "\\Insertable"));
    // The classes root and the machine's classes are one tree.
    EXPECT_TRUE(t.value(registration::inprocServerKey(), ""));

    ASSERT_EQ(registration::unregisterServer(file_), registration::kOk);
    EXPECT_EQ(tree().serialize(), before);
    ASSERT_EQ(registration::unregisterServer(file_), registration::kOk);  // nothing left to do
    EXPECT_EQ(tree().serialize(), before);
}

TEST_F(Registration, UnregisteringAnEmptyRegistryLeavesItEmpty) {
    ASSERT_EQ(registration::registerServer("/m.so", file_), registration::kOk);
    ASSERT_EQ(registration::unregisterServer(file_), registration::kOk);
    // No other component's entry exists here, so anything still in the tree was left behind by the
    // registration.
    EXPECT_TRUE(tree().empty()) << tree().serialize();
}

TEST_F(Registration, ADamagedRegistryIsLeftAsItIs) {
    // The key line lacks its closing bracket, so the file cannot be parsed. Both operations must
    // then fail without rewriting it, and the version lookup gives 0.
    const std::string damaged = "TESPVIEW REGISTRY 1\n[HKEY_CLASSES_ROOT\\x\n";
    writeFile(file_, damaged);
    EXPECT_EQ(registration::registerServer("/m.so", file_), registration::kTypeLibError);
    EXPECT_EQ(registration::unregisterServer(file_), registration::kTypeLibError);
    EXPECT_EQ(readFile(file_), damaged);
    EXPECT_EQ(registration::readRegisteredModuleVersion(file_), 0);
}

TEST_F(Registration, ModuleVersionComesFromTheRegisteredModuleFile) {
    // One control is used throughout, so the version has to be looked up on each call: it goes
    // from 0 to the module's number and back to 0 as the registered path changes.
    CPLCtrlCtrl c;
    EXPECT_EQ(c.getModuleVersion(), 0);  // not registered
    ASSERT_EQ(registration::registerServer(TESPVIEW_MODULE_PATH, file_), registration::kOk);
    EXPECT_EQ(c.getModuleVersion(), TESPVIEW_EXPECTED_VERSION);

    // This file is never created, whereas text.so below exists but has no module content. Both
    // give 0.
    ASSERT_EQ(registration::registerServer(dir_ + "/gone.so", file_), registration::kOk);
    EXPECT_EQ(c.getModuleVersion(), 0);
    writeFile(dir_ + "/text.so", "not a module");
    ASSERT_EQ(registration::registerServer(dir_ + "/text.so", file_), registration::kOk);
    EXPECT_EQ(c.getModuleVersion(), 0);
    // The path is 301 characters long with its slash.
    ASSERT_EQ(registration::registerServer("/" + std::string(300, 'p'), file_), registration::kOk);
    EXPECT_EQ(c.getModuleVersion(), 0);  // longer than a module path may be
}

TEST(ModuleVersion, ComputedFromTheFirstThreeParts) {
    // The parts count as thousands, hundreds and ones: "1, 2, 3" gives 1000 + 200 + 3 = 1203. A
    // missing part counts as 0, so "2, 5" gives 2500, and a fourth part is ignored. Text without
    // numbers gives 0.
    const std::pair<const char*, int16_t> cases[] = {
        {"3, 0, 7, 0", 3007}, {"3,0,7", 3007}, {"1, 2, 3", 1203},
        {"2, 5", 2500},       {"", 0},         {"x, y, z", 0},
    };
    for (const auto& [text, number] : cases) {
        EXPECT_EQ(registration::versionNumberFromText(text), number) << text;
    }
}

TEST(PropertyPage, HasItsCaptionAndNoFields) {
    CPLCtrlPropPage page;
    // Matches the control's registered name without the "(001)" at its end.
    EXPECT_EQ(page.caption(), "Pellion Tessaline SDK Viewer Control");
    EXPECT_EQ(page.fieldCount(), 0);
}
