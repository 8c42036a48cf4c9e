// Session engine of one control: open, restart and close, the notice and video loops.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// Longest wait of the container's thread for a picture to leave the recording step; the
// recorder is guarded by its owner as well, so going on after it is safe.
inline constexpr long kRecordingStepWaitMs = 5000;

// How the notice loop meets waits that break without a reply (a reset, a close, a time-out):
// it waits again after a pause that starts at firstPause and doubles up to longestPause, and
// none after a reply. Waits that keep failing for lostAfter with no reply in between mean the
// server is lost: the session is aborted.
struct NoticeRetry {
    std::chrono::milliseconds firstPause{100};
    std::chrono::milliseconds longestPause{5000};
    std::chrono::milliseconds lostAfter{60000};
};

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
    // Reopens an abandoned or server-closed session on the calling thread; no event. True and
    // nothing done while a session is open or an open is under way.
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

    // True from OpenSession until the open's end has been handled: the open thread uses the
    // command connection meanwhile. Container's thread only.
    bool openUnderWay();

    // The session context, for the commands that the control's methods run on the container's
    // thread (the command connection and the session's lists); the loops use their own
    // connections of it.
    protocol::SessionContext& context() { return context_; }
    const protocol::SessionContext& context() const { return context_; }

    // The newest live picture (slot 0), shared and never changed once published; null while
    // there is none. Cheap: the video loop replaces the pointer, not the bytes.
    std::shared_ptr<const protocol::PictureBuffer> livePicture() const;
    // Bit 31 of mode: the image methods keep no copies between a size query and the copy.
    bool sharedSlots() const { return (mode_.load() & 0x80000000u) != 0; }

    // Converts picture into the control's one bitmap buffer and calls use(DibResult&) while no
    // other conversion can touch the buffer (use may draw into it); the result is valid only
    // inside use. 1 converted (use has run), 0 refused (use has not run).
    template <class Use>
    int convertPicture(const protocol::PictureBuffer& picture, bool expand640, Use&& use) {
        std::lock_guard<std::mutex> g(dibMutex_);
        imaging::DibResult dib;
        if (imaging::jpegToDib(&picture, &dib, expand640, dibBuffer_) != 1) {
            return 0;
        }
        use(dib);
        return 1;
    }

    // Recording: the owner of the recorder plugs in here, before any session opens.
    void setRecordingHooks(RecordingHooks* hooks) { recording_ = hooks; }
    // Waits until no picture is inside the recording step, at most kRecordingStepWaitMs;
    // false when the step was still running then.
    bool waitForRecordingStep();
    // True while no picture is inside the recording step.
    bool recordingStepIdle() const { return frameDoneEvent_.isSignalled(); }
    bool videoStartedByRecorder() const { return videoStartedByRecorder_.load() != 0; }
    void setVideoStartedByRecorder(bool on) { videoStartedByRecorder_.store(on ? 1 : 0); }
    // Bitmap header and colour table of the picture format that the last video-information
    // step found (empty before the first).
    std::vector<uint8_t> streamFormat() const;
    // Messages of a recording: duration timer, and the end with the recording's path.
    void postDurationStart(uint32_t ms);
    void postDurationStop();
    void postAviEnd(int16_t exitCode, std::string path);

    // How the notice loop treats waits that break without a reply; read when the loop starts.
    void setNoticeRetry(const NoticeRetry& retry);
    NoticeRetry noticeRetry() const;

    // Handle of this engine's notification window.
    uint32_t windowHandle() const;
    // Handle of the window of the most recently constructed engine in the process.
    static uint32_t lastWindowHandle();

  private:
    friend class NotifyWindow;

    // Open thread body and its container-side end.
    void openSessionThread(uint32_t serial);
    void OnOpenSessionEnd(int result, uint32_t serial);
    // Thread operations, never called by the loops themselves. No lock is held while a stop
    // waits for its thread.
    void startNoticeThread(bool force);
    void startVideoThread(bool force);
    // True when a thread was running and has ended.
    bool stopNoticeThread();
    bool stopVideoThread();
    // Ends what an aborted session left running: a recording (exit code -1) and both loops.
    void endAbortedWorkers();
    // Tells the loops to stop at once, also from a pause.
    void raiseStop();
    // A new session takes over: notices still queued from the old one are dropped.
    void newGeneration();

    // Context preparation shared by open and restart; false with errorCode set.
    bool prepareContext(const SessionSettings& s, bool restart);
    // Start-of-session queries; true when all succeeded.
    // A close asked for while the open thread runs: the open stops before its next exchange
    // (so that the close waits for one exchange at most) and leaves ending the session it got
    // to the close.
    bool closeAsked() const;
    bool startOfSessionQueries(bool restart);
    // Drops a session whose server is gone; only the first caller after a start does it.
    void sessionAbort(std::string_view name);
    void noticeLoop();
    void videoLoop();
    void applyNotice(int32_t code, const protocol::NoticeRecord& record);
    // Pauses the notice loop for ms, or less when the session stops meanwhile.
    void noticePause(std::chrono::milliseconds ms);
    // A failed live-picture fetch whose reply declared a body and then stopped short.
    static bool cutShort(int result, const protocol::PictureBuffer& picture);
    void recordingStep(const protocol::PictureBuffer& picture);
    void replaceSlot0(std::shared_ptr<const protocol::PictureBuffer> picture);
    void releaseSlot0();

    // Handlers of the window's messages, on the container's thread.
    void onNotice(int32_t code, int64_t value);
    void onPicture(uintptr_t wParam, intptr_t lParam);
    void onTick();
    void onAviEnd(int16_t exitCode);
    void onDurationTimer();
    void onTrace(uintptr_t wParam);
    bool post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Posts MsgNotice tagged with the session generation it belongs to.
    void postNotice(int32_t code, intptr_t value);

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

    std::mutex threadMutex_;  // the three thread pointers; never held across a join
    std::unique_ptr<platform::Thread> openThread_;
    // Container's thread only: the number of the newest open, and whether its end was handled.
    uint32_t openSerial_ = 0;
    bool openEndSeen_ = false;
    std::unique_ptr<platform::Thread> noticeThread_;
    std::unique_ptr<platform::Thread> videoThread_;
    platform::Event stopEvent_{platform::Event::Reset::Manual, false};
    platform::Event nextFrameEvent_{platform::Event::Reset::Auto, false};
    platform::CriticalSection videoFetchLock_;
    // Wakes the notice loop from its pause when stopFlag is raised.
    std::mutex wakeMutex_;
    std::condition_variable wakeLoops_;
    mutable std::mutex retryMutex_;
    NoticeRetry noticeRetry_;

    // Session generation: bumped when the container closes a session or a new one replaces
    // it. Every MsgNotice is tagged with the generation it was posted in, in posting order.
    std::atomic<uint32_t> generation_{0};
    std::mutex noticeTagMutex_;
    std::deque<uint32_t> noticeTags_;

    // The contact bits this control last reported (or its session started with), against
    // which a contact notice is compared; read and written on the container's thread only.
    uint16_t lastInputBits_ = 0;
    uint16_t lastOutputBits_ = 0;
    uint16_t lastMotionBits_ = 0;

    mutable std::mutex pictureMutex_;  // slot 0
    std::shared_ptr<const protocol::PictureBuffer> livePicture_;

    mutable std::mutex dibMutex_;  // the bitmap buffer and the stream format
    imaging::DibBuffer dibBuffer_;
    std::vector<uint8_t> streamFormat_;
    platform::Event frameDoneEvent_{platform::Event::Reset::Manual, true};
    std::mutex aviPathMutex_;
    std::deque<std::string> aviPaths_;

    std::unique_ptr<NotifyWindow> window_;
};

}  // namespace tespview::engine
