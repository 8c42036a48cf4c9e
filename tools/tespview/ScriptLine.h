// Parsing of one script line into words and of each word into an argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Variant.h"

namespace tespview::tool {

// A word of a line: its text and whether it was a quoted text.
using ScriptWord = std::pair<std::string, bool>;

// One argument: a value, an out-argument ("?") or a buffer ("file:PATH:SIZE"). A buffer's
// bytes are not allocated here: bufferSize says how many the caller is to provide.
struct ScriptArg {
    enum class Kind { Value, Out, Buffer } kind = Kind::Value;
    platform::Variant value;
    std::string path;
    std::size_t bufferSize = 0;
};

// The largest buffer a line may ask for, all its buffers together.
inline constexpr uint64_t kMaxScriptBuffer = 64u << 20;

// Splits a line into words; quoted texts keep their C escapes resolved. nullopt with an
// error message when a quote is not closed or an escape is unknown.
std::optional<std::vector<ScriptWord>> tokenizeScriptLine(const std::string& line,
                                                          std::string& error);

// Reads one word as an argument; nullopt with an error message when it is none.
std::optional<ScriptArg> parseScriptArg(const ScriptWord& word, std::string& error);

}  // namespace tespview::tool
