/*
 * Keeps a tree of keys and values in one text file and guards it with a lock file beside it. A
 * reader takes a shared lock, loads the whole file and parses it into a RegistryTree. An update
 * holds one exclusive lock while it loads, edits and writes back, so cooperating processes cannot
 * overwrite each other's changes. In memory the keys sit in a sorted flat map, and lookups by path
 * first pass through canonical and lower-casing. The serializer and the parser share the header
 * and the quoting rules, so a change to one needs the matching change in the other.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/TextConversion.h"
#include "platform/Variant.h"

namespace tespview::platform {

namespace {

// parse compares the first line with this text exactly, so changing it makes existing files read
// as Damaged.
constexpr const char kHeader[] = "TESPVIEW REGISTRY 1";
constexpr std::size_t kMaxRegistryFile = 16u << 20;
constexpr const char kClassesRoot[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

// Turns a line feed into backslash and n, so that a name or text stays on one line for the
// line-based parser. The text a"b becomes a\"b. readQuoted undoes exactly these three escapes and
// refuses others, so a new escape must be added to both.
std::string escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> readQuoted(std::string_view s, std::size_t& pos) {
    // A missing closing quote, a backslash at the very end or an unknown escape gives nullopt. On
    // success the caller uses pos to check what follows the string: '=' after a name, the end of
    // the line after a text.
    if (pos >= s.size() || s[pos] != '"')
        return std::nullopt;
    std::string out;
    for (pos++; pos < s.size(); pos++) {
        char c = s[pos];
        if (c == '"') {
            pos++;
            return out;
        }
        if (c == '\\') {
            if (++pos >= s.size())
                return std::nullopt;
            char e = s[pos];
            if (e == 'n') {
                out += '\n';
            } else if (e == '"' || e == '\\') {
                out += e;
            } else {
                return std::nullopt;
            }
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// RAII file lock on a lock file beside the registry file.
class FileLock {
  public:
    // The lock has its own file, so it can be taken before the registry file exists and stays
    // valid if a save puts a new file in the registry's place. flock waits here until the lock is
    // free, and a wait broken by a signal is resumed. Callers must test held(), since a failed
    // open or lock leaves fd_ at -1.
    FileLock(const std::string& path, int operation) {
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return;
        while (::flock(fd_, operation) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Creates the directories above path that are missing (owner-only, as for config files).
void makeParents(const std::string& path) {
    // The search starts at 1 to step over the leading slash: /a/b/c.reg makes /a and then /a/b,
    // never c.reg itself. Results are ignored because mkdir also fails for a directory that
    // exists; a directory that is really missing shows up when the lock file cannot be opened.
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        ::mkdir(path.substr(0, pos).c_str(), 0700);
    }
}

// Assigns tree only when the result is Ok. A file over kMaxRegistryFile (16 MiB) counts as Damaged
// and not as empty, which keeps updateRegistry from replacing it with a nearly empty tree.
RegStatus loadTree(const std::string& path, RegistryTree& tree) {
    std::string content;
    switch (readWholeFile(path, kMaxRegistryFile, content)) {
        case ReadFileResult::Ok:
            break;
        case ReadFileResult::Missing:
            tree = RegistryTree();
            return RegStatus::Ok;
        case ReadFileResult::TooLarge:
            return RegStatus::Damaged;
        case ReadFileResult::Failed:
            return RegStatus::IoError;
    }
    RegistryTree parsed;
    if (!parsed.parse(content))
        return RegStatus::Damaged;
    tree = std::move(parsed);
    return RegStatus::Ok;
}

}  // namespace

const char* regStatusText(RegStatus status) {
    switch (status) {
        case RegStatus::Ok:
            return "ok";
        case RegStatus::Damaged:
            return "the registry file is damaged";
        case RegStatus::IoError:
            return "the registry file cannot be read or written";
        case RegStatus::InvalidPath:
            return "invalid key path";
    }
    return "unknown status";
}

// Splits the path at backslashes, checks each part and replaces the root by its standard spelling.
// HKEY_CLASSES_ROOT\x becomes HKEY_LOCAL_MACHINE\SOFTWARE\Classes\x, so both spellings reach the
// same key. Parts below the root keep the caller's case; ignoring case is left to the lower-cased
// map key. An empty path, a leading or doubled separator, or an unknown root gives nullopt.
std::optional<std::string> RegistryTree::canonical(std::string_view path) {
    if (path.size() > kMaxKeyPath)
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t end = path.find('\\', pos);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(pos, end - pos);
        if (part.empty()) {
            if (end == path.size() && !parts.empty())
                break;  // one trailing separator
            return std::nullopt;
        }
        for (char c : part) {
            // Brackets delimit a section line in the file and a line feed would end it, so neither
            // may occur in a key path.
            if (static_cast<unsigned char>(c) < 0x20 || c == '[' || c == ']')
                return std::nullopt;
        }
        parts.emplace_back(part);
        pos = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    std::string root;
    if (equalsNoCase(parts[0], "HKEY_CLASSES_ROOT")) {
        root = kClassesRoot;
    } else if (equalsNoCase(parts[0], "HKEY_LOCAL_MACHINE")) {
        root = "HKEY_LOCAL_MACHINE";
    } else if (equalsNoCase(parts[0], "HKEY_CURRENT_USER")) {
        root = "HKEY_CURRENT_USER";
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < parts.size(); i++)
        root += "\\" + parts[i];
    // The length is checked again because expanding HKEY_CLASSES_ROOT (17 bytes) to kClassesRoot
    // (35 bytes) adds 18: a path of 1010 bytes passes the first check but grows to 1028 and is
    // refused.
    if (root.size() > kMaxKeyPath)
        return std::nullopt;
    return root;
}

RegistryTree::Key* RegistryTree::findKey(std::string_view path) {
    std::optional<std::string> c = canonical(path);
    if (!c)
        return nullptr;
    auto it = keys_.find(asciiLower(*c));
    return it == keys_.end() ? nullptr : &it->second;
}

const RegistryTree::Key* RegistryTree::findKey(std::string_view path) const {
    return const_cast<RegistryTree*>(this)->findKey(path);
}

bool RegistryTree::createKey(std::string_view path) {
    std::optional<std::string> c = canonical(path);
    if (!c)
        return false;
    // Every ancestor exists as a key of its own, as in a registry export, so the walk up from
    // the key stops at the first one that exists.
    const std::string lc = asciiLower(*c);
    // Collected from the longest path upwards. For HKEY_CURRENT_USER\A\B in an empty tree the
    // lengths are 21, 19 and 17. Each length cuts both lc and *c, which works because the two
    // strings differ only in case.
    std::vector<std::size_t> missing;  // lengths of the paths to create
    for (std::size_t end = c->size();
         end != std::string::npos && !keys_.contains(lc.substr(0, end));
         end = c->rfind('\\', end - 1)) {
        missing.push_back(end);
    }
    // Tested before the first insertion, so a refused path leaves no ancestors behind.
    if (keys_.size() + missing.size() > kMaxKeys)
        return false;
    for (std::size_t end : missing)
        keys_.try_emplace(lc.substr(0, end), Key{c->substr(0, end), {}});
    return true;
}

bool RegistryTree::setValue(std::string_view path, std::string_view name, RegValue value) {
    if (!createKey(path))
        return false;
    // Cannot be null, since createKey has just succeeded for the same path.
    Key* k = findKey(path);
    for (auto& [n, v] : k->values) {
        if (equalsNoCase(n, name)) {
            v = std::move(value);
            return true;
        }
    }
    // The limit applies to new names only; a value that exists can still be replaced in a full
    // key. Replacing keeps the position and the first spelling of the name.
    if (k->values.size() >= kMaxValuesPerKey)
        return false;
    k->values.emplace_back(std::string(name), std::move(value));
    return true;
}

bool RegistryTree::keyExists(std::string_view path) const {
    return findKey(path) != nullptr;
}

std::optional<RegValue> RegistryTree::value(std::string_view path, std::string_view name) const {
    const Key* k = findKey(path);
    if (k == nullptr)
        return std::nullopt;
    for (const auto& [n, v] : k->values) {
        if (equalsNoCase(n, name))
            return v;
    }
    return std::nullopt;
}

// The key stays even when its last value goes; hasValues tells such a key from one still in use.
bool RegistryTree::deleteValue(std::string_view path, std::string_view name) {
    Key* k = findKey(path);
    if (k == nullptr)
        return false;
    for (auto it = k->values.begin(); it != k->values.end(); ++it) {
        if (equalsNoCase(it->first, name)) {
            k->values.erase(it);
            return true;
        }
    }
    return false;
}

bool RegistryTree::hasValues(std::string_view path) const {
    const Key* k = findKey(path);
    return k != nullptr && !k->values.empty();
}

bool RegistryTree::deleteTree(std::string_view path) {
    std::optional<std::string> c = canonical(path);
    if (!c)
        return false;
    std::string key = asciiLower(*c);
    auto it = keys_.find(key);
    if (it == keys_.end())
        return false;
    keys_.erase(it);
    // Siblings such as "a b" sort between "a" and "a\\..."; the subtree starts at its prefix.
    std::string prefix = key + "\\";
    // The closing backslash keeps a sibling such as "ab" out when "a" is deleted. In the sorted
    // map the keys with this prefix are adjacent, so the loop can stop at the first mismatch.
    // Removing all of them keeps the rule that each key's ancestors exist.
    it = keys_.lower_bound(prefix);
    while (it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0) {
        it = keys_.erase(it);
    }
    return true;
}

std::vector<std::string> RegistryTree::subkeys(std::string_view path) const {
    std::vector<std::string> out;
    std::optional<std::string> c = canonical(path);
    if (!c)
        return out;
    std::string prefix = asciiLower(*c) + "\\";
    for (auto it = keys_.lower_bound(prefix);
         it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        // A further backslash after the prefix marks a deeper descendant, which is skipped. The
        // name is cut from the stored path, so it has the case of its creation and not the lower
        // case of the map key.
        if (it->first.find('\\', prefix.size()) == std::string::npos) {
            out.push_back(it->second.path.substr(prefix.size()));
        }
    }
    return out;
}

std::vector<std::string> RegistryTree::keys() const {
    std::vector<std::string> out;
    for (const auto& [k, key] : keys_)
        out.push_back(key.path);
    return out;
}

// Writes sections in map order, which puts a parent before its children. The default value is
// written as a bare @, while a value really named @ is written in quotes, so the two stay
// distinct.
std::string RegistryTree::serialize() const {
    std::string out = std::string(kHeader) + "\n";
    char dword[16];
    for (const auto& [k, key] : keys_) {
        out += "\n[" + key.path + "]\n";
        for (const auto& [name, v] : key.values) {
            // A char, not a one-letter string: GCC 12 at -O3 warns falsely (-Wrestrict)
            // on a one-letter literal put before a temporary string.
            out += name.empty() ? "@" : '"' + escape(name) + '"';
            if (v.kind == RegValue::Kind::Dword) {
                // Eight digits with leading zeros, as parse demands: 26 is written as 0000001a.
                std::snprintf(dword, sizeof dword, "%08x", v.dword);
                out += std::string("=dword:") + dword + "\n";
            } else {
                out += "=\"" + escape(v.text) + "\"\n";
            }
        }
    }
    return out;
}

// Builds a separate tree and moves it in at the end. Sections go through createKey and values
// through setValue, so a file meets the same bounds as other callers; a repeated section adds to
// the first, and for a repeated value the last one wins. Empty content gives an empty tree.
bool RegistryTree::parse(const std::string& content) {
    RegistryTree tree;
    std::string current;  // the section's path; empty before the first section
    bool headerSeen = false;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        std::string_view line(content.data() + pos, end - pos);
        pos = end + 1;
        // Drops one CR, so files with CR LF line ends also parse.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!headerSeen) {
            if (line != kHeader)
                return false;
            headerSeen = true;
            continue;
        }
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            if (line.size() < 3 || line.back() != ']')
                return false;
            std::string_view path = line.substr(1, line.size() - 2);
            if (!tree.createKey(path))
                return false;
            current = std::string(path);
            continue;
        }
        if (current.empty())
            return false;
        std::size_t p = 0;
        std::string name;
        if (line[0] == '@') {
            p = 1;
        } else {
            std::optional<std::string> n = readQuoted(line, p);
            if (!n)
                return false;
            name = std::move(*n);
        }
        if (p >= line.size() || line[p] != '=')
            return false;
        p++;
        std::string_view rest = line.substr(p);
        // No text can be mistaken for this, because a text value starts with a quote.
        if (rest.substr(0, 6) == "dword:") {
            std::string hex(rest.substr(6));
            if (hex.size() != 8)
                return false;
            std::optional<int64_t> v = parseInteger("0x" + hex);
            if (!v)
                return false;
            if (!tree.setValue(current, name, RegValue::ofDword(static_cast<uint32_t>(*v))))
                return false;
        } else {
            std::optional<std::string> text = readQuoted(line, p);
            // Anything after the closing quote, even a space, makes the file damaged.
            if (!text || p != line.size())
                return false;
            if (!tree.setValue(current, name, RegValue::ofText(std::move(*text))))
                return false;
        }
    }
    if (!headerSeen && !content.empty())
        return false;
    *this = std::move(tree);
    return true;
}

std::string registryPath() {
    if (const char* p = std::getenv("TESPVIEW_REGISTRY"); p != nullptr && *p != '\0')
        return p;
    // Only an absolute path counts here; a relative or empty one falls through to HOME.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/') {
        return std::string(x) + "/tespview/registry.reg";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/tespview/registry.reg";
}

RegStatus readRegistry(RegistryTree& tree, const std::string& path) {
    if (path.empty())
        return RegStatus::InvalidPath;
    std::string content;
    // A lock file cannot be made where the directory is missing; then there is no registry.
    FileLock lock(path, LOCK_SH);
    if (!lock.held()) {
        // No lock and no file means an empty tree. If the file exists but cannot be locked, that
        // is an error, so existing content is not reported as empty.
        if (::access(path.c_str(), F_OK) != 0) {
            tree = RegistryTree();
            return RegStatus::Ok;
        }
        return RegStatus::IoError;
    }
    return loadTree(path, tree);
}

// change runs while the exclusive lock is held. It must not call readRegistry or updateRegistry
// for the same path: each call opens the lock file anew, and flock would wait for the lock this
// call holds.
RegStatus updateRegistry(const std::function<bool(RegistryTree&)>& change,
                         const std::string& path) {
    if (path.empty())
        return RegStatus::InvalidPath;
    makeParents(path);
    FileLock lock(path, LOCK_EX);
    if (!lock.held())
        return RegStatus::IoError;
    RegistryTree tree;
    RegStatus s = loadTree(path, tree);
    if (s != RegStatus::Ok)
        return s;
    // A false result means there is nothing to save: the edited tree is dropped and the file stays
    // untouched.
    if (!change(tree))
        return RegStatus::Ok;
    return writeFileAtomically(path, tree.serialize(), 0600) ? RegStatus::Ok : RegStatus::IoError;
}

}  // namespace tespview::platform
