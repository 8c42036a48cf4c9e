// Contact bits built from the 24 contact values.
#include "engine/ContactBits.h"

namespace tespview::engine {

namespace {
// The three groups of eight in bit order.
template <typename Set, typename F>
void forEachGroup(Set& set, F&& f) {
    f(set.inputs, 0);
    f(set.outputs, 8);
    f(set.motion, 16);
}
}  // namespace

uint32_t contactBits(const protocol::IoStatusSet& table) {
    uint32_t bits = 0;
    forEachGroup(table, [&](const int16_t(&group)[8], int shift) {
        for (int i = 0; i < 8; ++i) {
            // A plain non-zero test would count -1, the mark of a contact no reply named, as on.
            if (group[i] == 1) {
                // With outputs[2] at 1 the shift is 8 + 2, giving 0x400.
                bits |= 1u << (shift + i);
            }
        }
    });
    return bits;
}

// Takes no lock itself; applyNotice holds cameraMutex_ across this call and the contactBits call
// after it.
void mergeContacts(protocol::IoStatusSet& table, const protocol::IoStatusSet& update) {
    auto merge = [](int16_t(&to)[8], const int16_t(&from)[8]) {
        for (int i = 0; i < 8; ++i) {
            // An update holding only inputs[3] = 0 clears bit 3 and keeps the other 23 contacts.
            if (from[i] != -1) {
                to[i] = from[i];
            }
        }
    };
    merge(table.inputs, update.inputs);
    merge(table.outputs, update.outputs);
    merge(table.motion, update.motion);
}

}  // namespace tespview::engine
