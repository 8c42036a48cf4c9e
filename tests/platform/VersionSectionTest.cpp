#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/VersionSection.h"

using namespace tespview::platform;

TESPVIEW_VERSION_SECTION("StringFileInfo\\041104b0\\FileVersion=9, 8, 7, 6\n");

TEST(VersionSection, ReadsTheBlockOfARealModule) {
    std::string v;
    ASSERT_EQ(readModuleVersion("/proc/self/exe", "StringFileInfo\\041104b0\\FileVersion", v),
              VersionReadStatus::Ok);
    EXPECT_EQ(v, "9, 8, 7, 6");
    EXPECT_EQ(readModuleVersion("/proc/self/exe", "StringFileInfo\\040904b0\\FileVersion", v),
              VersionReadStatus::NoKey);
}

TEST(VersionSection, DamagedOrForeignFilesGiveAStatus) {
    char tmpl[] = "/tmp/tespview-ver-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string exe;
    ASSERT_EQ(readWholeFile("/proc/self/exe", 1u << 30, exe), ReadFileResult::Ok);
    std::string v;
    struct Case {
        std::string content;
        VersionReadStatus status;
    };
    std::string noSections = exe.substr(0, 64);
    const Case cases[] = {
        {"", VersionReadStatus::NotElf},
        {"plain text, not a module", VersionReadStatus::NotElf},
        {exe.substr(0, 40), VersionReadStatus::NotElf},  // cut inside the header
        {noSections, VersionReadStatus::NoSection},      // section table cut off
        {exe.substr(0, exe.size() / 2), VersionReadStatus::NoSection},
    };
    for (const Case& c : cases) {
        std::string path = dir + "/m";
        ASSERT_TRUE(writeFileAtomically(path, c.content, 0600));
        EXPECT_EQ(readModuleVersion(path, "StringFileInfo\\041104b0\\FileVersion", v), c.status)
            << c.content.size();
    }
    EXPECT_EQ(readModuleVersion(dir + "/missing", "k", v), VersionReadStatus::NoFile);
    EXPECT_EQ(readModuleVersion(dir, "k", v), VersionReadStatus::NoFile);
    std::system(("rm -rf " + dir).c_str());
}
