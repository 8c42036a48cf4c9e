// Parses fuzzer bytes as a registry file; what parses must survive a write and a re-read
// unchanged, and deleting a key must take everything below it.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Registry.h"

using tespview::platform::RegistryTree;

namespace {

// True when key is top itself or lies below it, ignoring case. The character after the prefix must
// be a backslash, so with top "A\B" the key "a\b\c" counts but the sibling "A\BC" does not.
bool underOrAt(const std::string& key, const std::string& top) {
    if (key.size() < top.size())
        return false;
    for (std::size_t i = 0; i < top.size(); i++) {
        if (std::tolower(static_cast<unsigned char>(key[i])) !=
            std::tolower(static_cast<unsigned char>(top[i])))
            return false;
    }
    return key.size() == top.size() || key[top.size()] == '\\';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    RegistryTree tree;
    if (!tree.parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    // The first output, not the input, is the reference: the input may be laid out differently
    // from what serialize writes.
    const std::string text = tree.serialize();
    RegistryTree again;
    if (!again.parse(text) || again.serialize() != text)
        __builtin_trap();

    const auto keys = tree.keys();
    if (keys.empty())
        return 0;
    for (std::size_t i = 0; i < keys.size() && i < 32; i++) {
        for (const std::string& sub : tree.subkeys(keys[i])) {
            if (!tree.keyExists(keys[i] + "\\" + sub))
                __builtin_trap();
        }
    }
    // The input's length picks the key: 10 bytes and 4 keys give index 2. The early return on an
    // empty list keeps the modulus above zero.
    const std::string victim = keys[size % keys.size()];
    if (!tree.deleteTree(victim) || tree.keyExists(victim))
        __builtin_trap();
    for (const std::string& k : tree.keys()) {
        if (underOrAt(k, victim))
            __builtin_trap();
    }
    return 0;
}
