// Registry: a hierarchical key and value store kept in one text file, shared between processes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tespview::platform {

enum class RegStatus { Ok, Damaged, IoError, InvalidPath };

const char* regStatusText(RegStatus status);

struct RegValue {
    enum class Kind { Text, Dword };
    Kind kind = Kind::Text;
    std::string text;
    uint32_t dword = 0;

    static RegValue ofText(std::string t) { return {Kind::Text, std::move(t), 0}; }
    static RegValue ofDword(uint32_t d) { return {Kind::Dword, {}, d}; }
    bool operator==(const RegValue&) const = default;
};

// The in-memory tree. Key paths are backslash-separated and start with a root:
// HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, or HKEY_CLASSES_ROOT, which is another name for
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes. Names compare without regard to case. The value named
// "" is the key's default value.
class RegistryTree {
  public:
    // Bounds that keep a damaged or hostile file from growing the tree without end: a longer
    // path is not well formed, and a key or value past the others is refused.
    static constexpr std::size_t kMaxKeyPath = 1024;  // bytes of a canonical path
    static constexpr std::size_t kMaxKeys = 65536;
    static constexpr std::size_t kMaxValuesPerKey = 1024;

    // Parses the file format; false when the text is damaged (the tree is then unchanged).
    bool parse(const std::string& content);
    std::string serialize() const;

    // Each returns false for a path that is not well formed, or when a bound above is reached.
    bool createKey(std::string_view path);
    bool setValue(std::string_view path, std::string_view name, RegValue value);
    bool keyExists(std::string_view path) const;
    std::optional<RegValue> value(std::string_view path, std::string_view name) const;
    bool deleteValue(std::string_view path, std::string_view name);
    // True when the key holds at least one value (its default value included).
    bool hasValues(std::string_view path) const;
    // Removes the key and everything below it; false when it did not exist.
    bool deleteTree(std::string_view path);
    // Names of the direct subkeys of path.
    std::vector<std::string> subkeys(std::string_view path) const;
    // Every key path in the tree, canonical form.
    std::vector<std::string> keys() const;
    bool empty() const { return keys_.empty(); }

    // The canonical spelling of a path (root expanded, separators single), or nullopt.
    static std::optional<std::string> canonical(std::string_view path);

  private:
    struct Key {
        std::string path;  // as first created
        std::vector<std::pair<std::string, RegValue>> values;
    };
    Key* findKey(std::string_view path);
    const Key* findKey(std::string_view path) const;
    std::map<std::string, Key> keys_;  // by lower-cased canonical path
};

// The registry file in use: $TESPVIEW_REGISTRY, else $XDG_CONFIG_HOME/tespview/registry.reg,
// else ~/.config/tespview/registry.reg.
std::string registryPath();

// Reads the file under a shared lock; a missing file is an empty tree.
RegStatus readRegistry(RegistryTree& tree, const std::string& path = registryPath());

// Reads the file under an exclusive lock, lets change edit the tree and, when change returns
// true, writes the tree back atomically. A damaged file is left as it is (Damaged).
RegStatus updateRegistry(const std::function<bool(RegistryTree&)>& change,
                         const std::string& path = registryPath());

}  // namespace tespview::platform
