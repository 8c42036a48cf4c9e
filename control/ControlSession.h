// The control's session side: its engine, pictures, recorder and extended records, and the
// dispatch methods that use them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "control/SessionView.h"
#include "engine/RecordingHooks.h"
#include "engine/SessionEngine.h"
#include "engine/SessionEvents.h"
#include "imaging/AviRecorder.h"
#include "imaging/JpegToDib.h"
#include "platform/Event.h"
#include "platform/PictureObject.h"
#include "protocol/CameraRecords.h"
#include "protocol/ExtendedRecords.h"
#include "tespview/types.h"

namespace tespview {

class CPLCtrlCtrl;
using Text = std::optional<std::string>;
using Picture = std::shared_ptr<platform::PictureObject>;

// What the extended methods read last; their read-only properties show these.
struct ExtendedRecords {
    protocol::CameraInfoEx cameraInfoEx{};
    protocol::ExposureValues exposure{};
    int16_t nrLevel = 0;
    protocol::TotalValues totals{};
    protocol::PtzSpeedTable speeds{};
    protocol::PanoramaInfoEx panorama{};
    protocol::ExternalIoValues outputs{};
    protocol::IoConfigRecord ioConfig{};
    protocol::ExternalIoValues ioStatus{};
    protocol::VideoInfo video{};
    protocol::CameraInfo camera{};
    protocol::SystemInfo system{};
    protocol::CameraServerInfo server{};
    char protocolVersion[16] = {};
    int32_t clientCount = 0;
    protocol::ClientInfo client{};
};

// Created by the control on the container's thread, which must run a platform::MessageLoop;
// every method runs there. Out-pointers may be null (a missing out-argument); they are written
// only on success. Byte buffers are (pointer, length); a null pointer or length 0 asks only for
// the size.
class ControlSession final : public SessionView,
                             public engine::SessionEvents,
                             public engine::RecordingHooks {
  public:
    ControlSession(CPLCtrlCtrl& control, std::atomic<TespvError_t>& errorSlot);
    ControlSession(const ControlSession&) = delete;
    ControlSession& operator=(const ControlSession&) = delete;
    ~ControlSession() override;

    engine::SessionEngine& engine() { return engine_; }
    // The options the loops read while a session runs, copied from the control.
    void optionsChanged();

    // --- SessionView
    SessionState sessionState() const override;
    std::string connectionLine() const override;
    int16_t cameraCount() const override;
    bool cameraPresent(int cameraId) const override;
    int16_t presetCount() const override;
    uint32_t presetFlags(int presetId) const override;
    CameraPosition currentCamera() const override;
    int getServerType(char* buffer, std::size_t size) override;
    void setModeFlags(uint32_t flags) override;
    bool recordingRunning() const override;
    void restartPacing(int32_t periodMs) override;

    // --- Session
    bool OpenSession();
    bool CloseSession();
    bool RestartSession();
    bool StartPicture();
    bool StopPicture();

    // --- Camera right, operations and questions
    bool GetControl();
    bool ReleaseControl();
    bool OperateCamera(int32_t camId, int32_t pan, int32_t tilt, int32_t zoom, int32_t bl);
    bool OperateOnScreen(int32_t pan, int32_t tilt);
    bool SelectCamera(int32_t camId);
    bool SelectPreset(int32_t presetId);
    bool OperatePanTilt(int32_t direction);
    bool OperateZoom(int32_t direction);
    bool OperateFocus(int32_t direction);
    bool SetFocusMode(int32_t mode);
    bool SetOpPanTiltSpeed(int32_t speed);
    bool SetOpZoomSpeed(int32_t speed);
    bool IsCameraAvailable(int32_t camId);
    bool IsCameraPowerOn(int32_t camId);
    Text GetCameraType(int32_t camId);
    bool GetCameraPos(int32_t camId, int32_t* pan, int32_t* tilt, int32_t* zoom, int32_t* bt);
    bool GetPanTiltRange(int32_t camId, int32_t* left, int32_t* right, int32_t* up, int32_t* down);
    bool GetZoomRange(int32_t camId, int32_t* zoomIn, int32_t* zoomOut);
    bool IsPresetAvailable(int32_t presetId);
    int16_t GetIOInputStatus(int16_t id);
    int16_t GetIOOutputStatus(int16_t id);
    int16_t GetMotionDetectStatus(int16_t id);
    bool AutoExposure(int32_t camId);
    bool ManualExposure(int32_t camId, int32_t iris, int32_t shutter, int32_t gain);
    int16_t GetNightMode(int32_t camId);
    bool SetNightMode(int32_t camId, int16_t mode);
    int16_t GetIrLight(int32_t camId);
    bool SetIrLight(int32_t camId, int16_t mode);
    bool BackLightEx(int32_t setting);
    bool IsCameraControllable(int32_t camId);
    bool UpdatePresetInfo();
    bool GetPanoramaInfo(int32_t camId, int32_t* width, int32_t* height);
    bool GetPanoramaRange(int32_t camId, int32_t* left, int32_t* right, int32_t* up, int32_t* down);

    // --- Pictures
    Picture GetLiveImage();
    Picture GetLiveImageEx(int32_t* err);
    bool GetLiveImageAsJpeg(uint8_t* buffer, int32_t length, int32_t* realLength);
    bool GetLiveImageAsDIB(uint8_t* buffer, int32_t length, int32_t* realLength);
    Picture GetPanoramaImage(int32_t camId);
    bool GetPanoramaImageAsJpeg(int32_t camId, uint8_t* buffer, int32_t length,
                                int32_t* realLength);
    bool GetPanoramaImageAsDIB(int32_t camId, uint8_t* buffer, int32_t length, int32_t* realLength);

    // --- Extended methods
    bool OperateCamera21(int32_t camId, int32_t pan, int32_t tilt, int32_t zoom, int32_t bl,
                         int32_t mode, int32_t focus);
    bool OperateCameraEx(int32_t panTilt, int32_t zoom, int32_t focus, int32_t focusMode,
                         int32_t shutterSpeed, int32_t whiteBalance, int32_t rGain, int32_t bGain,
                         int32_t brightness, int32_t exposure);
    bool GetCameraInfoEx(int32_t camId);
    bool GetExposure(int32_t camId);
    bool GetNRLevel();
    bool SetNRLevel(int16_t* level);
    bool GetTotalValue(int32_t camId);
    bool CameraReset(int32_t camId);
    bool LenzReset(int32_t camId);
    bool PlatformReset(int32_t camId);
    bool SendQCCCommand(const Text& command, uint8_t* buffer, int32_t length, int32_t* realLength);
    int16_t GetDayNightMode(int32_t camId);
    bool GetPTZSpeedInfo(int32_t camId);
    bool SetPTZSpeed(int16_t mode, int32_t pan, int32_t tilt, int32_t zoom);
    bool GetAllPanoramaInfo(int32_t camId);
    bool GetExternalIO();
    bool SetExternalIO(int16_t number, int16_t status);
    bool ExternalIOConfig();
    bool GetExternalIOStatus();
    bool SetExternalIOStatus(int16_t type, int32_t status);
    bool ExternalIOCaption(int16_t type, int32_t id, int32_t lang, Text* name);
    bool GetCameraName(int32_t camId, int32_t lang, Text* name);
    bool GetPresetName(int32_t presetId, int32_t lang, Text* name);
    bool GetVideoInfo();
    bool GetCameraInfo(int32_t camId);
    bool GetSystemInfo();
    bool GetCameraServerInfo();
    bool GetCameraServerVideoInfo(int32_t id, int32_t* width, int32_t* height, int32_t* quality);
    bool GetProtocolVersion();
    bool GetClientNumber();
    bool GetClientInfo(int32_t clientId);
    const ExtendedRecords& records() const { return records_; }

    // --- Recording
    bool SaveAsAvi(const Text& path, int32_t type, int16_t frameRate, int16_t quality,
                   int32_t seconds);
    bool CancelAvi();

    // --- RecordingHooks
    bool isRecording() override;
    void finishRecording(int16_t exitCode) override;
    void recordPicture(const protocol::PictureBuffer& picture) override;

  private:
    // --- SessionEvents: the engine's events become the control's.
    void NoticeSession(int32_t eventId, int32_t info) override;
    void NoticeCamera(int32_t eventId, int16_t info) override;
    void NoticeIO(int32_t eventId, int16_t istat, int16_t mstat) override;
    void NoticePicture(int32_t camId, int16_t width, int16_t height) override;
    void NoticeAviFinished(int16_t exitCode, const std::string& path) override;
    void NoticeHttpBuffer() override;
    void NoticeIO21(int32_t eventId, int16_t stat) override;

    // Error reporting in the control's slots.
    void reset();
    void fail(std::string_view operation, TespvError_t code);
    // Records the public code of a protocol result under operation; false.
    bool failWith(std::string_view operation, int result);

    bool closed() const;
    // The session (and with needRight the control right) that a method needs; false with the
    // error recorded under name.
    bool ready(std::string_view name, bool needRight);
    bool listed(int32_t camId) const;
    // Fetches the camera's information into the current-camera record; the protocol result.
    int fetchCameraInfo(int32_t camId);
    std::string currentTypeText() const;
    // Session, camera id (listed already when listedFirst, else 1 to 8) and out-arguments, then
    // the camera's information into the current-camera record; true when the camera is listed.
    bool cameraAnswer(std::string_view name, int32_t camId, bool listedFirst, bool outsGiven);
    void pushSettings();

    bool operateCamera(std::string_view name, int32_t camId, int32_t pan, int32_t tilt,
                       int32_t zoom, int32_t bl, int32_t mode, int32_t focus);
    bool operateEx(std::string_view name, int argument, int32_t value);
    int16_t contactStatus(std::string_view name, int16_t id, int which);
    TespvError_t exposure(int32_t camId, bool manual, int32_t iris, int32_t shutter, int32_t gain);
    // Steps 1 to 4 of the night-mode and infrared methods: the camera id to use, or 0 with the
    // error recorded.
    int32_t nightCamera(std::string_view name, int32_t camId, bool setter);
    Picture liveImage(TespvError_t* err);
    // Reports size in *realLength and, unless this is a size query, copies the bytes into the
    // caller's buffer; false with tespvErrorSetting when it is too short.
    bool copyOut(std::string_view name, const uint8_t* bits, uint32_t size, uint8_t* buffer,
                 int32_t length, int32_t* realLength);
    bool panoramaCopy(std::string_view name, int32_t camId, bool asDib, uint8_t* buffer,
                      int32_t length, int32_t* realLength);
    // Converts with the engine and runs use(DibResult&) on the bitmap; 1, or 0 with errorCode
    // -1 when the picture is missing or refused.
    template <class Use>
    int convert(const protocol::PictureBuffer& picture, bool expand640, Use&& use) {
        const int r = picture.data && picture.length > 0
                          ? engine_.convertPicture(picture, expand640, std::forward<Use>(use))
                          : 0;
        if (r != 1)
            fail("jpegToDib", tespvErrorError);
        return r;
    }

    // One extended command, given the connection and the connection text (null outside a
    // session).
    using Command = std::function<int(HttpConnection*, const char*)>;
    // Runs it on the command connection with the connection line while the control holds one
    // (unless temporaryOnly), else on a temporary connection built from the properties; the
    // command's result, or a code of its own when that needs a host and there is none.
    int route(bool temporaryOnly, const Command& command);
    // Records the outcome of a routed command under name; true for a result of 0 or more.
    bool judge(std::string_view name, int result);
    bool genericQuery(std::string_view name, int32_t id, bool clientId, const Command& run);
    bool nameQuery(std::string_view name, const char* command, const std::string& key, int32_t lang,
                   Text* out);
    bool resetCommand(std::string_view name, const char* command, int32_t camId);
    void applyRateRestore(int16_t rate);

    CPLCtrlCtrl& control_;
    const std::thread::id containerThread_;

    // Pictures, on the container's thread only. Slots 1 to 8: the newest panorama of each
    // camera; slot 9: the live picture kept between a size query and the copy; slot 10: the
    // bitmap kept likewise.
    std::string cameraTypeSlot_;
    std::array<protocol::PictureBuffer, protocol::kCameraIds + 1> panoramas_{};
    std::shared_ptr<const protocol::PictureBuffer> keptJpeg_;
    std::vector<uint8_t> keptDib_;

    ExtendedRecords records_;

    // Recording. recorderMutex_ guards the recorder: the recording step holds it while it
    // writes a frame, so a finish never tears the recorder down under one.
    std::recursive_mutex recorderMutex_;
    std::unique_ptr<imaging::AviRecorder> recorder_;
    std::atomic<bool> recording_{false};
    std::string recordPath_;
    std::atomic<int32_t> recordDurationMs_{0};
    std::atomic<int16_t> savedFrameRate_{0};
    std::atomic<int32_t> pendingRateRestore_{-1};
    platform::Event recordStartEvent_{platform::Event::Reset::Manual, false};
    std::atomic<bool> recordStartSeen_{false};
    std::atomic<bool> rateSaved_{false};  // this recording changed maxFrameRate

    // Last, so that it goes first: its loops call back into the members above as they end.
    engine::SessionEngine engine_;
};

}  // namespace tespview
