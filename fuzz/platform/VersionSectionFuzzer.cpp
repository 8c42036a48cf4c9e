// Reads the version text of fuzzer bytes as a module file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/platform/MemoryFile.h"
#include "platform/VersionSection.h"

using namespace tespview::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static tespview::fuzz::MemoryFile module;
    module.set(data, size);
    for (const char* key :
         {"StringFileInfo\\040904b0\\FileVersion", "StringFileInfo\\041104b0\\FileVersion"}) {
        std::string value;
        if (readModuleVersion(module.path(), key, value) == VersionReadStatus::Ok) {
            // A value is one line of the block, never more than the file holds.
            if (value.size() > size || value.find('\n') != std::string::npos ||
                value.find('\0') != std::string::npos)
                __builtin_trap();
        }
    }
    return 0;
}
