// CPLCtrlCtrl: the viewer control object, its properties, persistence, texts and events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "control/ControlEvents.h"
#include "control/SessionView.h"
#include "platform/ControlBase.h"
#include "platform/Dispatch.h"
#include "platform/EventSource.h"
#include "platform/PropertyExchange.h"
#include "tespview/types.h"

namespace tespview {

namespace platform {
class DeviceContext;
struct Rect;
}  // namespace platform

using Text = std::optional<std::string>;  // nullopt is "no text"

class ControlSession;

// The connection settings as one value, taken on the container's thread when a session opens
// so that worker threads never read the properties while the container writes them.
struct ConnectionSettings {
    std::string host, user, passwd, userAgent, proxyHost;
    int32_t port = 0;
    int32_t proxyPort = 0;
    int16_t priority = 0;
    bool enableAuth = false;
    bool enableProxy = false;
    int16_t connectTimeout = 0;
    int16_t recvTimeout = 0;
    int16_t videoChannel = 0;
    int16_t httpVersion = 0;
    int32_t imageSize = 0;
    uint32_t mode = 0;
};

class CPLCtrlCtrl : public platform::ControlBase {
  public:
    static constexpr const char* kDefaultUserAgent = "Tesp-SDKViewer/001";
    static constexpr uint32_t kFormatVersion = 0x00010000;  // 1.0
    static constexpr const char* kDesignCaption = "TESP SDK Viewer Control";

    CPLCtrlCtrl();
    ~CPLCtrlCtrl() override;

    // --- Dispatch: the interface _DTespSDKView by id or by name.
    static const platform::InterfaceInfo& dispatchInfo();
    std::optional<platform::DispId> idOfName(std::string_view name) const;
    platform::DispStatus invoke(platform::DispId id, platform::InvokeKind kind,
                                std::span<const platform::Variant> args, platform::Variant* result,
                                unsigned* argError = nullptr);

    // --- Events. Sinks are called synchronously by the fire functions.
    platform::EventSource& events() { return events_; }
    uint32_t connectSink(std::shared_ptr<ControlEventSink> sink);
    void fireNoticeSession(int32_t eventId, int32_t info);
    void fireNoticeCamera(int32_t eventId, int16_t info);
    void fireNoticeIO(int32_t eventId, int16_t istat, int16_t mstat);
    void fireNoticePicture(int32_t camId, int16_t width, int16_t height);
    void fireNoticeAviFinished(int16_t exitcode, const Text& path);
    void fireNoticeHttpBuffer();
    void fireNoticeIO21(int32_t eventId, int16_t stat);

    // --- Properties. Getters and setters follow the property rules; none touches errorCode.
    TespvSessionStat_t getSessionStatus() const;
    Text getConnectionId();
    TespvError_t getErrorCode() const { return errorCode_.load(); }
    Text getHost() const { return noneIfEmpty(host_); }
    void setHost(const Text& v) { host_ = v.value_or(""); }
    int32_t getPort() const { return port_; }
    void setPort(int32_t v);
    int16_t getPriority() const { return priority_; }
    void setPriority(int16_t v) { priority_ = v; }
    Text getUser() const { return noneIfEmpty(user_); }
    void setUser(const Text& v) { user_ = v.value_or(""); }
    Text getPasswd() const { return noneIfEmpty(passwd_); }
    void setPasswd(const Text& v) { passwd_ = v.value_or(""); }
    bool getEnableAuth() const { return enableAuth_ != 0; }
    void setEnableAuth(bool v);
    int16_t getConnectTimeout() const { return connectTimeout_; }
    void setConnectTimeout(int16_t v);
    int16_t getRecvTimeout() const { return recvTimeout_; }
    void setRecvTimeout(int16_t v);
    Text getUserAgent() const { return noneIfEmpty(userAgent_); }
    void setUserAgent(const Text& v);
    bool getEnableProxy() const { return enableProxy_ != 0; }
    void setEnableProxy(bool v);
    Text getProxyHost() const { return noneIfEmpty(proxyHost_); }
    void setProxyHost(const Text& v) { proxyHost_ = v.value_or(""); }
    int32_t getProxyPort() const { return proxyPort_; }
    void setProxyPort(int32_t v);
    int16_t getMaxFrameRate() const { return static_cast<int16_t>(maxFrameRate_.load()); }
    void setMaxFrameRate(int16_t v);
    int16_t getVideoChannel() const { return videoChannel_.load(); }
    void setVideoChannel(int16_t v);
    Text getServerType();
    int16_t getCameraCount() const;
    int32_t getLastCameraId() const;
    int16_t getPresetCount() const;
    int32_t getLastPresetId() const;
    CameraPosition getCurrentCamera() const;  // cameraId, pan, tilt, zoom, backLight
    int16_t getModuleVersion() const;
    uint32_t getMode() const { return mode_.load(); }
    void setMode(uint32_t v);
    int32_t getImageSize() const { return imageSize_; }
    void setImageSize(int32_t v);
    int16_t getHttpVersion() const { return httpVersion_; }
    void setHttpVersion(int16_t v);
    int16_t getAviOption() const { return aviOption_.load(); }
    void setAviOption(int16_t v);
    int16_t getDebugFlag() const;
    void setDebugFlag(int16_t v);
    bool getJpegSave() const;
    void setJpegSave(bool v);
    Text getJpegSaveDir() const { return jpegSaveDir_; }
    // False (and nothing changed) for a directory longer than the transport can hold.
    bool setJpegSaveDir(const Text& v);
    bool getImageSizeCheck() const { return imageSizeCheck_.load() != 0; }
    void setImageSizeCheck(bool v);

    // The pacing period the video loop uses, from maxFrameRate.
    int32_t frameIntervalMs() const { return frameIntervalMs_.load(); }

    // --- Texts for codes (English or Japanese by the calling thread's language).
    std::string GetErrorString(int32_t error);
    std::string GetNoticeString(int32_t eventId);

    // --- Error slots. Every failure is recorded under the reporting operation's name;
    // "GetLiveImageEx" selects that method's own slot, every other name errorCode.
    void resetErrorCode() { errorCode_.store(tespvErrorOK); }
    void recordError(std::string_view operation, TespvError_t code);
    TespvError_t liveImageExError() const { return liveImageExError_.load(); }

    // --- Persistence: the framework's version and stock values, then the eighteen names.
    void doPropExchange(platform::PropertyExchange& px);
    // Property file with the password in secrets (by default a 0600 file beside it).
    bool saveProperties(const std::string& path, platform::SecretStore* secrets = nullptr);
    bool loadProperties(const std::string& path, platform::SecretStore* secrets = nullptr);

    // --- Design-time face: white, the toolbox icon at ((right - 16) / 2, 5) and the caption
    // centred below y = 21. Whatever the state, nothing else is drawn.
    void OnDraw(platform::DeviceContext& dc, const platform::Rect& bounds);

    // --- Session engine seam: the session's side of the properties.
    ConnectionSettings connectionSettings() const;
    void setSessionView(SessionView* view) { session_ = view; }
    SessionState sessionState() const;
    // The open stores the priority the server granted and the channel it answered.
    void storeGrantedPriority(int16_t v) { priority_ = v; }
    void storeServerVideoChannel(int16_t v) { videoChannel_.store(v); }

    // The session engine, pictures, recorder and extended records with their methods.
    ControlSession& controlSession() { return *controlSession_; }

  private:
    static Text noneIfEmpty(const std::string& s) { return s.empty() ? Text() : Text(s); }

    platform::EventSource events_;
    SessionView* session_ = nullptr;

    // Connection settings, persisted.
    std::string host_, user_, passwd_, userAgent_ = kDefaultUserAgent, proxyHost_;
    int32_t port_ = 80;
    int32_t proxyPort_ = 3128;
    int16_t priority_ = 0;
    int32_t enableAuth_ = 1;
    int32_t enableProxy_ = 1;
    int16_t connectTimeout_ = 30;
    int16_t recvTimeout_ = 30;
    std::atomic<int32_t> maxFrameRate_{30};
    std::atomic<int16_t> videoChannel_{0};
    std::atomic<uint32_t> mode_{0};
    int32_t imageSize_ = 0;
    int16_t httpVersion_ = 11;
    std::atomic<int16_t> aviOption_{0};

    // Switches, not persisted; the values in force are process-wide.
    std::atomic<int32_t> imageSizeCheck_{0};
    int16_t debugFlag_ = 0;
    int32_t jpegSave_ = 0;
    std::string jpegSaveDir_;

    // Error slots, written by worker threads too.
    std::atomic<TespvError_t> errorCode_{tespvErrorOK};
    std::atomic<TespvError_t> liveImageExError_{tespvErrorOK};

    std::atomic<int32_t> frameIntervalMs_{33};
    std::string lastConnectionId_;
    std::string errorText_;
    std::string noticeText_;

    // Last, so that it goes first: its engine fires events and writes errorCode_ as it ends.
    std::unique_ptr<ControlSession> controlSession_;
};

}  // namespace tespview
