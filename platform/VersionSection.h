// Version resource: a module's version texts kept in an ELF section of their own.
#pragma once

#include <optional>
#include <string>

// Embeds the version block in the module being built. Each line is KEY=VALUE, for example
// "StringFileInfo\\040904b0\\FileVersion=3, 0, 7, 0". Use once per module.
#define TESPVIEW_VERSION_SECTION(block)                                                  \
    extern "C" __attribute__((section("tespview_version"), used, visibility("default"))) \
    const char tespview_version_block[] = block

namespace tespview::platform {

inline constexpr const char kVersionSectionName[] = "tespview_version";

enum class VersionReadStatus { Ok, NoFile, NotElf, NoSection, NoKey };

// Reads the value under key from the version section of the ELF file at path. Every offset
// the file gives is checked against its size; a damaged file gives NotElf or NoSection.
VersionReadStatus readModuleVersion(const std::string& path, const std::string& key,
                                    std::string& value);

}  // namespace tespview::platform
