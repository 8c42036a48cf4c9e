// The control's events: their ids and the typed C++ sink interface beside the dispatch form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/EventSource.h"

namespace tespview {

enum ControlEventId : int32_t {
    kEventNoticeSession = 1,
    kEventNoticeCamera = 2,
    kEventNoticeIO = 3,
    kEventNoticePicture = 4,
    kEventNoticeAviFinished = 5,
    kEventNoticeHttpBuffer = 6,
    kEventNoticeIO21 = 7,
};

// One virtual function per event; override those of interest. Called synchronously on the
// thread that fires (the container's thread).
class ControlEventSink {
  public:
    virtual ~ControlEventSink() = default;
    virtual void NoticeSession(int32_t /*eventId*/, int32_t /*info*/) {}
    virtual void NoticeCamera(int32_t /*eventId*/, int16_t /*info*/) {}
    virtual void NoticeIO(int32_t /*eventId*/, int16_t /*istat*/, int16_t /*mstat*/) {}
    virtual void NoticePicture(int32_t /*camId*/, int16_t /*width*/, int16_t /*height*/) {}
    virtual void NoticeAviFinished(int16_t /*exitcode*/,
                                   const std::optional<std::string>& /*path*/) {}
    virtual void NoticeHttpBuffer() {}
    virtual void NoticeIO21(int32_t /*eventId*/, int16_t /*stat*/) {}
};

// The event interface as described in the type library.
const platform::InterfaceInfo& controlEventsInfo();

// Adapts a typed sink to the dispatch form, so both connect to the same event source.
class TypedEventSinkAdapter : public platform::EventSink {
  public:
    explicit TypedEventSinkAdapter(std::shared_ptr<ControlEventSink> sink)
        : sink_(std::move(sink)) {}
    void onEvent(platform::DispId id, std::span<const platform::Variant> args) override;

  private:
    std::shared_ptr<ControlEventSink> sink_;
};

}  // namespace tespview
