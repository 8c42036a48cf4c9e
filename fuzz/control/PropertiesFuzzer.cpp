// Loads fuzzer bytes as a control's property file (the first byte: how many of the last bytes
// are its secret file). Whatever was loaded must save and load again to the same values; a
// load that fails must leave the control as it was made.
#include <cstddef>
#include <cstdint>
#include <string>

#include "control/CPLCtrlCtrl.h"
#include "fuzz/platform/MemoryFile.h"

using namespace tespview;

namespace {

platform::PropertySet saved(CPLCtrlCtrl& control) {
    platform::PropertyExchange px = platform::PropertyExchange::forSave();
    control.doPropExchange(px);
    return px.takeSet();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    std::size_t secretSize = data[0] < size - 1 ? data[0] : size - 1;
    ++data;
    --size;
    static fuzz::MemoryFile properties, secretFile;
    properties.set(data, size - secretSize);
    secretFile.set(data + size - secretSize, secretSize);

    platform::FileSecretStore secrets(secretFile.path());
    CPLCtrlCtrl control;
    if (!control.loadProperties(properties.path(), &secrets)) {
        // A file none of whose values fit loads nothing: the control keeps its defaults.
        CPLCtrlCtrl fresh;
        const platform::PropertySet a = saved(control), b = saved(fresh);
        if (a.entries.size() != b.entries.size())
            __builtin_trap();
        for (std::size_t i = 0; i < a.entries.size(); i++) {
            if (a.entries[i].name != b.entries[i].name || a.entries[i].value != b.entries[i].value)
                __builtin_trap();
        }
        return 0;
    }
    const platform::PropertySet first = saved(control);

    CPLCtrlCtrl again;
    platform::PropertyExchange px = platform::PropertyExchange::forLoad(first);
    again.doPropExchange(px);
    const platform::PropertySet second = saved(again);
    if (first.entries.size() != second.entries.size())
        __builtin_trap();
    for (std::size_t i = 0; i < first.entries.size(); i++) {
        const auto& a = first.entries[i];
        const auto& b = second.entries[i];
        if (a.name != b.name || a.value != b.value || a.secret != b.secret)
            __builtin_trap();
    }
    return 0;
}
