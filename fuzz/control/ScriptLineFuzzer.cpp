// Parses fuzzer bytes as one script line and each word as an argument. A line rebuilt from
// its words (texts quoted again) must give the same words.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ScriptLine.h"
#include "platform/PropertyExchange.h"

using namespace tespview;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto words = tool::tokenizeScriptLine(line, error);
    if (!words) {
        if (error.empty())
            __builtin_trap();
        return 0;
    }
    std::string rebuilt;
    for (const tool::ScriptWord& w : *words) {
        if (w.first.empty() && !w.second)
            __builtin_trap();
        rebuilt += (w.second ? platform::quoteText(w.first) : w.first) + " ";
        std::string argError;
        auto arg = tool::parseScriptArg(w, argError);
        if (!arg && argError.empty())
            __builtin_trap();
        if (arg && arg->bufferSize > tool::kMaxScriptBuffer)
            __builtin_trap();
    }
    auto again = tool::tokenizeScriptLine(rebuilt, error);
    if (!again || *again != *words)
        __builtin_trap();
    return 0;
}
