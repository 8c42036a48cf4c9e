// The web viewer's side of the control, on the control's thread: keeps the session open
// (reopening with a back-off), turns events into JSON, hands pictures to the viewers, records,
// and answers the interface's property and method requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ServeHub.h"
#include "ServeJson.h"
#include "ViewerHost.h"
#include "platform/Variant.h"

namespace tespview::tool::serve {

// An answer for the HTTP side: status, body and content type.
struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";

    static Reply json(const Json& j, int status = 200);
    static Reply error(int status, const std::string& message);
};

class SessionKeeper {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestRetry{30000};

    SessionKeeper(ViewerHost& host, PictureHub& pictures, EventHub& events, std::string recordDir);
    SessionKeeper(const SessionKeeper&) = delete;
    SessionKeeper& operator=(const SessionKeeper&) = delete;
    ~SessionKeeper();

    // After the host opened the session: listens to the control and starts the pictures.
    void attach();
    // From the main loop: reopens when the time has come, starts pictures once open.
    void tick();
    // No reopening from now on; the session is then closed by the host.
    void stop();

    Json state() const;
    Reply properties();
    Reply setProperty(const std::string& name, const std::string& body);
    Reply callMethod(const std::string& name, const std::string& body);
    Reply startRecording(const std::string& body);
    Reply stopRecording();
    // {"recording":bool, "file", "seconds", "elapsedMs", "last":{"file","exitCode"}}
    Json recordingJson() const;
    // The control's bitmap of the newest picture as a BMP file; empty when there is none.
    std::string bitmapFile();

    // Files made by startRecording are named so: tespview-YYYYMMDD-HHMMSS[-N].avi.
    static bool isRecordingName(const std::string& name);

  private:
    class Sink;
    enum class Phase { Open, Opening, Waiting, ClosedByPage, Stopped };

    void onEvent(int32_t id, std::span<const platform::Variant> args);
    void onSession(int32_t code, int32_t info);
    void fetchPicture();
    void scheduleReopen();
    void reopen();
    void publishState();
    Json errorJson(TespvError_t code);
    ControlSession& session() { return host_.control().controlSession(); }

    ViewerHost& host_;
    PictureHub& pictures_;
    EventHub& events_;
    std::string recordDir_;
    std::shared_ptr<Sink> sink_;
    uint32_t cookie_ = 0;

    Phase phase_ = Phase::Opening;
    bool startPictures_ = false;
    bool ownClose_ = false;  // our own CloseSession before a reopen: its events are not a loss
    std::chrono::milliseconds backoff_ = kFirstRetry;
    Clock::time_point retryAt_{};
    Clock::time_point openingSince_{};
    int attempts_ = 0;
    Json lastError_ = nullptr;
    int32_t waitSeconds_ = 0;

    struct Recording {
        std::string file;
        int32_t seconds = 0;
        Clock::time_point started;
    };
    std::optional<Recording> recording_;
    Json lastRecording_ = nullptr;
};

}  // namespace tespview::tool::serve
