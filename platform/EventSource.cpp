/*
 * Keeps connected sinks in a vector in connection order and calls them from there, with a nonzero
 * cookie identifying each one for removal and for the check made during firing.
 */
#include "platform/EventSource.h"

#include <algorithm>

namespace tespview::platform {

uint32_t EventSource::connect(std::shared_ptr<EventSink> sink) {
    if (!sink)
        return 0;
    uint32_t cookie = nextCookie_++;
    // Unsigned wrap-around after 0xFFFFFFFF gives 0, the result for a null sink, so numbering
    // resumes at 1.
    if (nextCookie_ == 0)
        nextCookie_ = 1;
    sinks_.push_back({cookie, std::move(sink)});
    return cookie;
}

bool EventSource::disconnect(uint32_t cookie) {
    auto it = std::find_if(sinks_.begin(), sinks_.end(),
                           [cookie](const Entry& e) { return e.cookie == cookie; });
    if (it == sinks_.end())
        return false;
    sinks_.erase(it);
    return true;
}

void EventSource::fire(DispId id, std::span<const Variant> args) {
    // A snapshot, so sinks may connect or disconnect from inside their handler.
    std::vector<Entry> snapshot = sinks_;
    for (const Entry& e : snapshot) {
        // Searches the live list, because the snapshot still holds sinks that earlier handlers
        // removed.
        bool stillConnected = std::any_of(sinks_.begin(), sinks_.end(),
                                          [&](const Entry& s) { return s.cookie == e.cookie; });
        if (stillConnected)
            e.sink->onEvent(id, args);
    }
}

}  // namespace tespview::platform
