// Script line parsing: words, quoted texts, values, out-arguments and buffers.
#include "ScriptLine.h"

#include "platform/PropertyExchange.h"

namespace tespview::tool {

using platform::Variant;

// Carriage returns separate words like blanks do, so a line that ends in CR LF leaves no stray
// character on its last word. A line of blanks gives an empty list, not nullopt.
std::optional<std::vector<ScriptWord>> tokenizeScriptLine(const std::string& line,
                                                          std::string& error) {
    std::vector<ScriptWord> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            i++;
            continue;
        }
        // A quote opens a text only at the start of a word: a"b c" gives the two words a"b and c".
        if (line[i] != '"') {
            std::size_t end = line.find_first_of(" \t\r", i);
            if (end == std::string::npos)
                end = line.size();
            words.emplace_back(line.substr(i, end - i), false);
            i = end;
            continue;
        }
        // Find the closing quote, skipping escaped characters.
        std::size_t j = i + 1;
        // A backslash takes the next character with it, so \" does not close the text. One at the
        // very end pushes j past the size, hence the >= below.
        while (j < line.size() && line[j] != '"')
            j += line[j] == '\\' ? 2 : 1;
        if (j >= line.size()) {
            error = "unterminated text";
            return std::nullopt;
        }
        // Both quotes are passed along: with the opening one at 4 and the closing one at 7, four
        // characters.
        std::optional<std::string> text = platform::unquoteText(line.substr(i, j - i + 1));
        if (!text) {
            error = "bad escape in text";
            return std::nullopt;
        }
        words.emplace_back(*text, true);
        i = j + 1;
    }
    return words;
}

// Quoting is tested first, so "true", "?" or "12" in quotes stays a text.
std::optional<ScriptArg> parseScriptArg(const ScriptWord& word, std::string& error) {
    const auto& [w, quoted] = word;
    ScriptArg a;
    if (quoted) {
        a.value = Variant::fromText(w);
        return a;
    }
    if (w == "?") {
        a.kind = ScriptArg::Kind::Out;
        return a;
    }
    if (w == "true" || w == "false") {
        a.value = Variant::fromBool(w == "true");
        return a;
    }
    if (w == "null") {
        a.value = Variant::null();
        return a;
    }
    if (w.rfind("file:", 0) == 0) {
        // The last colon splits off SIZE, so PATH may hold colons itself: file:a:b:16 means 16
        // bytes for a:b. A colon at 4 means no SIZE, one at 5 an empty PATH; both are refused.
        std::size_t colon = w.rfind(':');
        std::optional<int64_t> size =
            colon > 5 ? platform::parseInteger(w.substr(colon + 1)) : std::nullopt;
        if (!size || *size < 0 || static_cast<uint64_t>(*size) > kMaxScriptBuffer) {
            error = "bad buffer \"" + w + "\" (file:PATH:SIZE)";
            return std::nullopt;
        }
        a.kind = ScriptArg::Kind::Buffer;
        a.path = w.substr(5, colon - 5);
        a.bufferSize = static_cast<std::size_t>(*size);
        return a;
    }
    std::optional<int64_t> n = platform::parseInteger(w);
    // Int32 is preferred: 2147483647 ends here, 2147483648 becomes a UInt32 below, and 4294967296
    // fits neither.
    if (n && *n >= INT32_MIN && *n <= INT32_MAX) {
        a.value = Variant::fromInt32(static_cast<int32_t>(*n));
        return a;
    }
    if (n && *n >= 0 && *n <= static_cast<int64_t>(UINT32_MAX)) {
        a.value = Variant::fromUInt32(static_cast<uint32_t>(*n));
        return a;
    }
    error = "cannot read value \"" + w + "\": not a number, true, false or null";
    // Most often a text that lacks its quotes.
    if (!n)
        error += "; a text goes in double quotes: " + platform::quoteText(w);
    return std::nullopt;
}

}  // namespace tespview::tool
