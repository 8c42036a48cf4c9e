// Event connection point: sinks connect and disconnect; firing calls each one synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Dispatch.h"
#include "platform/Variant.h"

namespace tespview::platform {

// The dispatch form of an event sink: one call per fired event, arguments in declared order.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void onEvent(DispId id, std::span<const Variant> args) = 0;
};

// Owned by the object that fires. Not thread-safe: connect, disconnect and fire all happen on
// the owning thread, as the container's calls and the window's handlers do.
class EventSource {
  public:
    explicit EventSource(const InterfaceInfo* events) : events_(events) {}
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    // Returns a cookie (never 0) for disconnect. The sink stays connected until then.
    uint32_t connect(std::shared_ptr<EventSink> sink);
    // False when no sink has this cookie.
    bool disconnect(uint32_t cookie);
    std::size_t sinkCount() const { return sinks_.size(); }

    // Calls every sink connected when the firing starts, in connection order. A sink
    // disconnected by an earlier sink during the same firing is skipped.
    void fire(DispId id, std::span<const Variant> args);

    const InterfaceInfo* events() const { return events_; }

  private:
    struct Entry {
        uint32_t cookie;
        std::shared_ptr<EventSink> sink;
    };
    const InterfaceInfo* events_;
    std::vector<Entry> sinks_;
    uint32_t nextCookie_ = 1;
};

}  // namespace tespview::platform
