/*
 * Embeds a version line in the test program and reads it back through /proc/self/exe, so the
 * reader runs on a real ELF module. The bytes of that module are then cut short or altered in
 * memory, written to a temporary file and read again, and each variant must give the expected
 * status. The key looked up must match the embedded text up to the equals sign, language block
 * included.
 */
#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

namespace {
// The module with its section-name table moved to an offset past the end of the file, and
// every name offset moved by as much the other way, so that the sums wrap to the real names.
std::string withWrappedNameTable(std::string elf) {
    // With a name table at 5000 and a name at 17, the fields become 5000 - 2^31, which wraps to
    // just under 2^64, and 17 + 2^31. Their 64-bit sum is 5017 again.
    constexpr uint64_t kShift = uint64_t{1} << 31;
    Elf64_Ehdr eh;
    std::memcpy(&eh, elf.data(), sizeof eh);
    for (uint64_t i = 0; i < eh.e_shnum; i++) {
        Elf64_Shdr sh;
        char* at = elf.data() + eh.e_shoff + i * eh.e_shentsize;
        std::memcpy(&sh, at, sizeof sh);
        sh.sh_name += static_cast<uint32_t>(kShift);
        if (i == eh.e_shstrndx) {
            sh.sh_offset -= kShift;
            // The size grows by the same amount, so the shifted name offsets still lie inside the
            // table and a check against its size alone passes.
            sh.sh_size += kShift;
        }
        std::memcpy(at, &sh, sizeof sh);
    }
    return elf;
}
}  // namespace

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
    // 64 bytes is exactly one Elf64_Ehdr, so the header is whole but its section table offset
    // points past the end.
    std::string noSections = exe.substr(0, 64);
    const Case cases[] = {
        {"", VersionReadStatus::NotElf},
        {"plain text, not a module", VersionReadStatus::NotElf},
        {exe.substr(0, 40), VersionReadStatus::NotElf},  // cut inside the header
        {noSections, VersionReadStatus::NoSection},      // section table cut off
        {exe.substr(0, exe.size() / 2), VersionReadStatus::NoSection},
        {withWrappedNameTable(exe), VersionReadStatus::NoSection},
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
