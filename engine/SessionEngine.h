// Session engine of one control: open, restart and close, the notice and video loops.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/RecordingHooks.h"
#include "engine/SessionEvents.h"
#include "engine/SessionSettings.h"
#include "imaging/JpegToDib.h"
#include "platform/CriticalSection.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "protocol/CameraRecords.h"
#include "protocol/ExtendedRecords.h"
#include "protocol/SessionCommands.h"
#include "protocol/SessionContext.h"
#include "tespview/types.h"

namespace tespview::engine {

class NotifyWindow;

enum class SessionState : int32_t { Closed, Open, ControlGranted, ControlWaiting };

// Number of picture slots; slot 0 holds the newest live picture.
inline constexpr std::size_t kPictureSlots = 11;

// Owns everything of a control that concerns its session: the settings the open reads, the
// session context, the three worker threads, the notification window and the shared state
// words. Construct, use and destroy it on the container's thread, which must run a
// platform::MessageLoop: events reach `events` only from that loop (and from CloseSession).
class SessionEngine {
  public:
    // errorSlot, when given, is the control's errorCode word, which the engine then writes
    // in place of its own; it must outlive the engine.
    explicit SessionEngine(SessionEvents& events, std::atomic<TespvError_t>* errorSlot = nullptr);
    SessionEngine(const SessionEngine&) = delete;
    SessionEngine& operator=(const SessionEngine&) = delete;
    // Closes a session that exists, then destroys the window.
    ~SessionEngine();

    // Starts an open on a worker thread; the outcome arrives as NoticeSession. False only
    // when the thread cannot be created.
    bool OpenSession();
    // Closes the session synchronously and fires NoticeSession(close) unless none existed.
    // Always true.
    bool CloseSession();
    // Reopens an abandoned or server-closed session on the calling thread; no event.
    bool RestartSession();
    // Switches the live-picture fetch on or off.
    bool StartPicture();
    bool StopPicture();

    // The video-information step: 1 on success, else 0 or -1 with errorCode set.
    int getVideoInfo();

    // Settings read at the next open or restart.
    SessionSettings settings() const;
    void setSettings(const SessionSettings& settings);
    int16_t priority() const;
    int16_t videoChannel() const;

    // mode: stored (masked with 0x80000001) only while the session is closed.
    uint32_t mode() const { return mode_.load(); }
    void setMode(uint32_t mode);
    // maxFrameRate setter rules: 1..30 or 0; any other value changes nothing.
    void setMaxFrameRate(int16_t rate);
    int16_t maxFrameRate() const { return maxFrameRate_.load(); }
    int32_t frameIntervalMs() const { return frameIntervalMs_.load(); }
    void setImageSizeCheck(bool on) { imageSizeCheck_.store(on); }
    bool imageSizeCheck() const { return imageSizeCheck_.load(); }
    void setAviOption(int16_t option) { aviOption_.store(option); }
    int16_t aviOption() const { return aviOption_.load(); }

    SessionState sessionState() const { return sessionState_.load(); }
    bool hasControl() const { return hasControl_.load() != 0; }
    int16_t sessionPriority() const { return sessionPriority_.load(); }
    bool fetchingPictures() const { return fetchPictures_.load() != 0; }
    bool stopFlag() const { return stopFlag_.load() != 0; }

    TespvError_t errorCode() const { return errorCode_.load(); }
    // Records an error under the name of the operation that reports it.
    void recordError(std::string_view name, TespvError_t code);

    // Copies of the current camera and the contact table; the notice loop updates them. A
    // method that fetches camera information reads a copy, fetches into it and stores it back,
    // so no lock is held during the exchange.
    protocol::CameraInfo currentCamera() const;
    void setCurrentCamera(const protocol::CameraInfo& info);
    protocol::IoStatusSet contactTable() const;
    void setContactTable(const protocol::IoStatusSet& table);
    protocol::VideoInfo videoInfo() const;

    // The session context, for the methods that run commands on the container's thread.
    protocol::SessionContext& context() { return context_; }

    // Picture slots and their lock (bit 31 of mode lets the slots go without it).
    std::array<protocol::PictureBuffer, kPictureSlots>& pictureSlots() { return slots_; }
    platform::CriticalSection& pictureLock() { return pictureLock_; }
    bool sharedSlots() const { return (mode_.load() & 0x80000000u) != 0; }

    // The one bitmap buffer of the control: the video-information step, the recording step and
    // the image methods convert into it, never two at a time.
    imaging::DibBuffer& dibBuffer() { return dibBuffer_; }

    // Recording: the owner of the recorder plugs in here, before any session opens.
    void setRecordingHooks(RecordingHooks* hooks) { recording_ = hooks; }
    platform::Event& frameDoneEvent() { return frameDoneEvent_; }
    platform::CriticalSection& recordLock() { return recordLock_; }
    bool videoStartedByRecorder() const { return videoStartedByRecorder_.load() != 0; }
    void setVideoStartedByRecorder(bool on) { videoStartedByRecorder_.store(on ? 1 : 0); }
    std::array<uint8_t, 1064>& streamFormat() { return streamFormat_; }
    uint32_t streamFormatSize() const { return streamFormatSize_; }
    // Messages of a recording: duration timer, and the end with the recording's path.
    void postDurationStart(uint32_t ms);
    void postDurationStop();
    void postAviEnd(int16_t exitCode, std::string path);

    // Handle of this engine's notification window.
    uint32_t windowHandle() const;
    // Handle of the window of the most recently constructed engine in the process.
    static uint32_t lastWindowHandle();

    // Thread operations; the loops themselves never call them.
    void startNoticeThread(bool force);
    void startVideoThread(bool force);
    void stopNoticeThread();
    void stopVideoThread();

  private:
    friend class NotifyWindow;

    // Open thread body and its container-side end.
    void openSessionThread();
    void OnOpenSessionEnd(int result);
    // Context preparation shared by open and restart; false with errorCode set.
    bool prepareContext(const SessionSettings& s, bool restart);
    // Start-of-session queries; true when all succeeded.
    bool startOfSessionQueries(bool restart);
    // Drops a session whose server is gone; only the first caller after a start does it.
    void sessionAbort(std::string_view name);
    void noticeLoop();
    void videoLoop();
    void applyNotice(int32_t code, const protocol::NoticeRecord& record);
    void recordingStep();
    void replaceSlot0(protocol::PictureBuffer& picture);
    void releaseSlot0();

    // Handlers of the window's messages, on the container's thread.
    void onNotice(int32_t code, int64_t value);
    void onPicture(uintptr_t wParam, intptr_t lParam);
    void onTick();
    void onAviEnd(int16_t exitCode);
    void onDurationTimer();
    void onTrace(uintptr_t wParam);
    void post(uint32_t message, uintptr_t wParam, intptr_t lParam);

    SessionEvents& events_;
    RecordingHooks* recording_ = nullptr;

    mutable std::mutex settingsMutex_;
    SessionSettings settings_;

    std::atomic<SessionState> sessionState_{SessionState::Closed};
    std::atomic<int32_t> hasControl_{0};
    std::atomic<int32_t> stopFlag_{0};
    std::atomic<int32_t> fetchPictures_{0};
    std::atomic<TespvError_t> ownErrorCode_{tespvErrorOK};
    std::atomic<TespvError_t>& errorCode_;
    std::atomic<int16_t> sessionPriority_{0};
    std::atomic<uint32_t> mode_{0};
    std::atomic<int16_t> maxFrameRate_{30};
    std::atomic<int32_t> frameIntervalMs_{33};
    std::atomic<bool> imageSizeCheck_{false};
    std::atomic<int16_t> aviOption_{0};
    std::atomic<int32_t> videoStartedByRecorder_{0};

    protocol::SessionContext context_{};

    mutable std::mutex cameraMutex_;  // currentCamera_, contactTable_, videoInfo_
    protocol::CameraInfo currentCamera_{};
    protocol::IoStatusSet contactTable_{};
    protocol::VideoInfo videoInfo_{};

    platform::CriticalSection threadLock_;
    std::unique_ptr<platform::Thread> openThread_;
    std::atomic<bool> openPosted_{false};  // the open thread has posted its end
    std::unique_ptr<platform::Thread> noticeThread_;
    std::unique_ptr<platform::Thread> videoThread_;
    platform::Event stopEvent_{platform::Event::Reset::Manual, false};
    platform::Event nextFrameEvent_{platform::Event::Reset::Auto, false};
    platform::CriticalSection videoFetchLock_;

    platform::CriticalSection pictureLock_;
    std::array<protocol::PictureBuffer, kPictureSlots> slots_{};

    imaging::DibBuffer dibBuffer_;
    platform::Event frameDoneEvent_{platform::Event::Reset::Manual, true};
    platform::CriticalSection recordLock_;
    std::array<uint8_t, 1064> streamFormat_{};
    uint32_t streamFormatSize_ = 0;
    std::mutex aviPathMutex_;
    std::deque<std::string> aviPaths_;

    std::unique_ptr<NotifyWindow> window_;
};

}  // namespace tespview::engine
