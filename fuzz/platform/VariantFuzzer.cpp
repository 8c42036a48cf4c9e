// Coerces fuzzer bytes as a text to every kind; numbers must read back as they print.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Variant.h"

using namespace tespview::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<int64_t> n = parseInteger(text);
    if (n && parseInteger(std::to_string(*n)) != n)
        __builtin_trap();

    const Variant v = Variant::fromText(text);
    for (VarType want :
         {VarType::Empty, VarType::Null, VarType::Bool, VarType::Int16, VarType::Int32,
          VarType::UInt32, VarType::Text, VarType::Picture, VarType::Bytes}) {
        Variant out;
        const CoerceStatus s = v.coerceTo(want, out);
        if (s != CoerceStatus::Ok)
            continue;
        if (out.type() != want)
            __builtin_trap();
        // A number taken from the text is the one parseInteger reads.
        if ((want == VarType::Int16 && out.asInt16() != n) ||
            (want == VarType::Int32 && out.asInt32() != n) ||
            (want == VarType::UInt32 && out.asUInt32() != n))
            __builtin_trap();
        // And it prints as a text that coerces back to it.
        if (want == VarType::Int32) {
            Variant printed, back;
            if (out.coerceTo(VarType::Text, printed) != CoerceStatus::Ok ||
                printed.coerceTo(VarType::Int32, back) != CoerceStatus::Ok || !(back == out))
                __builtin_trap();
        }
    }
    return 0;
}
