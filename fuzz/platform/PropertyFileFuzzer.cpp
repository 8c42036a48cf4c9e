// Loads fuzzer bytes as a property file and its secret file, then reads every kind of value
// from the set. First byte: how many of the last bytes are the secret file.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/platform/MemoryFile.h"
#include "platform/PropertyExchange.h"

using namespace tespview::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::size_t secretSize = data[0] < size - 1 ? data[0] : size - 1;
    ++data;
    --size;
    static tespview::fuzz::MemoryFile properties, secretFile;
    properties.set(data, size - secretSize);
    secretFile.set(data + size - secretSize, secretSize);

    FileSecretStore secrets(secretFile.path());
    PropertySet set;
    if (!loadPropertyFile(properties.path(), {"passwd", "key"}, secrets, set)) {
        if (!set.entries.empty())
            __builtin_trap();  // a failed load hands out nothing
        return 0;
    }
    std::set<std::string> names;
    for (const PropertySet::Entry& e : set.entries) {
        if (e.name.empty() || !names.insert(e.name).second)
            __builtin_trap();
        if (e.secret != (e.name == "passwd" || e.name == "key"))
            __builtin_trap();
        // Every text that reads back is written so that it reads back the same.
        if (auto text = unquoteText(e.value)) {
            if (unquoteText(quoteText(*text)) != *text)
                __builtin_trap();
        }
    }

    PropertyExchange px = PropertyExchange::forLoad(std::move(set));
    for (const std::string& name : names) {
        std::string text;
        int16_t i16 = 0;
        int32_t i32 = 0, flag = 0;
        uint32_t u32 = 0;
        px.exchange(name.c_str(), text);
        px.exchange(name.c_str(), i16);
        px.exchange(name.c_str(), i32);
        px.exchange(name.c_str(), u32);
        px.exchangeFlag(name.c_str(), flag);
        if (flag != 0 && flag != 1)
            __builtin_trap();
    }
    return 0;
}
