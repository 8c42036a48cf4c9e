/*
 * Carries property values between program variables and named text entries, and between those
 * entries and files. One exchange call serves both directions: when saving it appends an entry,
 * when loading it looks the entry up and changes the variable only if the text is valid. A save
 * therefore runs the exchanges first and then savePropertyFile, while a load runs loadPropertyFile
 * first. Texts stay quoted inside the set, and entries marked secret go to a SecretStore rather
 * than into the property file.
 */
#include "platform/PropertyExchange.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <unordered_set>

#include "platform/AtomicFile.h"
#include "platform/Variant.h"

namespace tespview::platform {

namespace {
// In bytes: 1 << 20 is 1048576. It is the read limit for the property file and for the secret file
// alike.
constexpr std::size_t kMaxPropertyFile = 1 << 20;

// Splits content into name=value lines, skipping blank lines, comments and lines without '='.
std::vector<std::pair<std::string, std::string>> parseLines(const std::string& content) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(pos, end - pos);
        // Without a final newline, end is content.size() and pos passes it, so the last line is
        // still taken and the loop ends.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A comment needs its '#' in the first column, since leading spaces are not stripped.
        if (line.empty() || line[0] == '#')
            continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        // Splits at the first '=', so "a=b=c" gives the name "a" and the value "b=c". Spaces
        // around the '=' stay part of the name or value.
        out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return out;
}
}  // namespace

// The pointer refers into entries and is valid only until that vector changes. With duplicate
// names the first entry wins.
const PropertySet::Entry* PropertySet::find(std::string_view name) const {
    for (const Entry& e : entries) {
        if (e.name == name)
            return &e;
    }
    return nullptr;
}

// Escaping line breaks keeps each value on one line, which parseLines depends on. unquoteText()
// reverses every escape written here.
std::string quoteText(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test.
        // As unsigned they are copied unchanged, so UTF-8 text stays readable.
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Other control characters become two hex digits, for example byte 1 as \x01.
                // Those four characters and the terminator fit in the buffer.
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

// Strict: a missing outer quote, a bare quote inside or an unknown escape fails the whole text,
// with no partial result. It accepts more escapes than quoteText() writes, such as \0, \a and \'.
std::optional<std::string> unquoteText(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"')
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < q.size(); i++) {
        char c = q[i];
        if (c == '"')
            return std::nullopt;
        if (c != '\\') {
            out += c;
            continue;
        }
        // Moves to the character after the backslash and fails if that is the closing quote. For
        // the three characters "\" i becomes 2 and 3 > 2 holds, so the backslash escapes nothing.
        if (++i + 1 > q.size() - 1)
            return std::nullopt;
        switch (q[i]) {
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case 'a':
                out += '\a';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'v':
                out += '\v';
                break;
            case '\\':
            case '"':
            case '\'':
                out += q[i];
                break;
            case 'x': {
                // Exactly two hex digits: "\x1 " is no escape, rather than one that eats the space.
                if (i + 2 >= q.size() - 1 || !std::isxdigit(static_cast<unsigned char>(q[i + 1])) ||
                    !std::isxdigit(static_cast<unsigned char>(q[i + 2])))
                    return std::nullopt;
                std::optional<int64_t> v = parseInteger("0x" + std::string(q.substr(i + 1, 2)));
                if (!v)
                    return std::nullopt;
                out += static_cast<char>(*v);
                // Steps onto the second digit; the loop's own increment then moves past it.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Counts successful loads only, since the saving branches return without coming here.
bool PropertyExchange::stored() {
    ++loaded_;
    return true;
}

// When loading, a missing, malformed or out-of-range entry returns false and leaves value alone,
// so the caller's default survives.
bool PropertyExchange::exchangeInteger(const char* name, int64_t& value, int64_t min, int64_t max) {
    if (saving_) {
        set_.entries.push_back({name, std::to_string(value), false});
        return true;
    }
    const PropertySet::Entry* e = set_.find(name);
    if (e == nullptr)
        return false;
    std::optional<int64_t> v = parseInteger(e->value);
    // The range is checked in 64 bits, before the callers narrow the value. For an int16_t, 70000
    // is refused here instead of wrapping to 4464.
    if (!v || *v < min || *v > max)
        return false;
    value = *v;
    return stored();
}

bool PropertyExchange::exchange(const char* name, int16_t& value) {
    // The 64-bit copy keeps its value when saving, so writing it back afterwards changes nothing.
    int64_t v = value;
    if (!exchangeInteger(name, v, std::numeric_limits<int16_t>::min(),
                         std::numeric_limits<int16_t>::max()))
        return false;
    value = static_cast<int16_t>(v);
    return true;
}

bool PropertyExchange::exchange(const char* name, int32_t& value) {
    int64_t v = value;
    if (!exchangeInteger(name, v, std::numeric_limits<int32_t>::min(),
                         std::numeric_limits<int32_t>::max()))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool PropertyExchange::exchange(const char* name, uint32_t& value) {
    int64_t v = value;
    // The minimum 0 refuses negative text, which the cast would otherwise turn into a large
    // positive number.
    if (!exchangeInteger(name, v, 0, std::numeric_limits<uint32_t>::max()))
        return false;
    value = static_cast<uint32_t>(v);
    return true;
}

bool PropertyExchange::exchangeFlag(const char* name, int32_t& flag) {
    if (saving_) {
        // Any nonzero flag is saved as "true" and loads as 1, so a value such as 5 does not
        // survive the round trip.
        set_.entries.push_back({name, flag != 0 ? "true" : "false", false});
        return true;
    }
    const PropertySet::Entry* e = set_.find(name);
    if (e == nullptr)
        return false;
    if (e->value == "true" || e->value == "1") {
        flag = 1;
    } else if (e->value == "false" || e->value == "0") {
        flag = 0;
    } else {
        return false;
    }
    return stored();
}

// The secret mark matters only when saving, where it decides which file the entry goes to. Loading
// looks it up by name like any other.
bool PropertyExchange::exchangeText(const char* name, std::string& value, bool secret) {
    if (saving_) {
        set_.entries.push_back({name, quoteText(value), secret});
        return true;
    }
    const PropertySet::Entry* e = set_.find(name);
    if (e == nullptr)
        return false;
    std::optional<std::string> v = unquoteText(e->value);
    if (!v)
        return false;
    value = std::move(*v);
    return stored();
}

bool PropertyExchange::exchange(const char* name, std::string& value) {
    return exchangeText(name, value, false);
}

bool PropertyExchange::exchangeSecret(const char* name, std::string& value) {
    return exchangeText(name, value, true);
}

std::string secretPathFor(const std::string& propertyPath) {
    return propertyPath + ".secret";
}

std::optional<std::string> FileSecretStore::read(const std::string& name) {
    std::string content;
    if (readWholeFile(path_, kMaxPropertyFile, content) != ReadFileResult::Ok)
        return std::nullopt;
    // The first line with the name decides: if its text is malformed the read fails, even when a
    // later line would be valid.
    for (auto& [n, v] : parseLines(content)) {
        if (n == name)
            return unquoteText(v);
    }
    return std::nullopt;
}

// Replaces the whole file, so values must hold every secret that is to be kept. Mode 0600 gives
// access to the owner alone.
bool FileSecretStore::writeAll(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string content;
    for (const auto& [n, v] : values)
        content += n + "=" + quoteText(v) + "\n";
    return writeFileAtomically(path_, content, 0600);
}

bool savePropertyFile(const std::string& path, const PropertySet& set, SecretStore& secrets) {
    std::string content = "# tespview control properties\n";
    std::vector<std::pair<std::string, std::string>> secretValues;
    for (const PropertySet::Entry& e : set.entries) {
        if (e.secret) {
            // Secret stores hold plain texts; the set holds them quoted.
            std::optional<std::string> plain = unquoteText(e.value);
            // A badly quoted secret ends the save before either file has been written.
            if (!plain)
                return false;
            secretValues.emplace_back(e.name, *plain);
        } else {
            content += e.name + "=" + e.value + "\n";
        }
    }
    // Secrets go first, so if the store refuses them the property file is left as it was. A set
    // without secret entries does not touch the store.
    if (!secretValues.empty() && !secrets.writeAll(secretValues))
        return false;
    return writeFileAtomically(path, content, 0644);
}

bool loadPropertyFile(const std::string& path, const std::vector<std::string>& secretNames,
                      SecretStore& secrets, PropertySet& set) {
    std::string content;
    if (readWholeFile(path, kMaxPropertyFile, content) != ReadFileResult::Ok)
        return false;
    // Cleared only after a successful read: an unreadable file leaves the set unchanged, while one
    // without a usable line leaves it empty and also returns false.
    set.entries.clear();
    auto lines = parseLines(content);
    if (lines.empty())
        return false;
    // The first line of a name wins; a set of the names seen keeps long files linear.
    std::unordered_set<std::string> seen(secretNames.begin(), secretNames.end());
    // The names seen start out with the secret names, so a plain line bearing one is skipped. Of
    // "a=1" and a later "a=2", only the first is kept.
    for (auto& [n, v] : lines) {
        // A secret found in the property file itself is not trusted as one.
        if (seen.insert(n).second)
            set.entries.push_back({std::move(n), std::move(v), false});
    }
    for (const std::string& s : secretNames) {
        std::optional<std::string> v = secrets.read(s);
        // Quoted again because exchangeText() unquotes every entry it loads. A secret the store
        // lacks gets no entry, so its exchange later returns false and keeps the variable's value.
        if (v)
            set.entries.push_back({s, quoteText(*v), true});
    }
    return true;
}

}  // namespace tespview::platform
