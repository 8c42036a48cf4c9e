// The control's session side: the engine's settings, state and events seen from the control.
#include "control/ControlSession.h"

#include <cstring>

#include "control/CPLCtrlCtrl.h"
#include "protocol/CameraQueries.h"
#include "protocol/ProtocolResult.h"

namespace tespview {

// Construct this on the container's thread, because the current thread's id is recorded as that
// thread. The engine receives this object for its events and the control's own error slot to write
// to, so the control must outlive it.
ControlSession::ControlSession(CPLCtrlCtrl& control, std::atomic<TespvError_t>& errorSlot)
    : control_(control), containerThread_(std::this_thread::get_id()), engine_(*this, &errorSlot) {
    engine_.setRecordingHooks(this);
}

// The destructor body runs before any member is destroyed, which is what keeps engine_ usable
// while finishRecording works.
ControlSession::~ControlSession() {
    // A recording ends before the engine and its loops go; its end message is never handled.
    if (isRecording()) {
        finishRecording(imaging::kRecordCancelled);
    }
}

// Lets these two options reach the engine without resending the connection settings.
void ControlSession::optionsChanged() {
    engine_.setImageSizeCheck(control_.getImageSizeCheck());
    engine_.setAviOption(control_.getAviOption());
}

// Call this on the thread that writes the properties, since the strings behind them are plain
// members without a lock. Getters report an empty text as nullopt, and value_or("") turns it back
// into the empty string the settings hold.
void ControlSession::pushSettings() {
    engine::SessionSettings s;
    s.host = control_.getHost().value_or("");
    s.port = control_.getPort();
    s.user = control_.getUser().value_or("");
    s.passwd = control_.getPasswd().value_or("");
    s.enableAuth = control_.getEnableAuth();
    s.userAgent = control_.getUserAgent().value_or("");
    s.enableProxy = control_.getEnableProxy();
    s.proxyHost = control_.getProxyHost().value_or("");
    s.proxyPort = control_.getProxyPort();
    s.connectTimeout = control_.getConnectTimeout();
    s.recvTimeout = control_.getRecvTimeout();
    s.imageSize = control_.getImageSize();
    s.httpVersion = control_.getHttpVersion();
    s.priority = control_.getPriority();
    s.videoChannel = control_.getVideoChannel();
    engine_.setSettings(s);
    // Frame rate, mode and the two options are not fields filled in above, so each goes through a
    // setter of its own.
    engine_.setMaxFrameRate(control_.getMaxFrameRate());
    engine_.setMode(control_.getMode());
    optionsChanged();
}

// ---------------------------------------------------------------------------- SessionView

SessionState ControlSession::sessionState() const {
    // There is no default case, so a compiler can warn when the engine gains a state. A value that
    // matches no case is reported as Closed.
    switch (engine_.sessionState()) {
        case engine::SessionState::Open:
            return SessionState::Open;
        case engine::SessionState::ControlGranted:
            return SessionState::ControlGranted;
        case engine::SessionState::ControlWaiting:
            return SessionState::ControlWaiting;
        case engine::SessionState::Closed:
            break;
    }
    return SessionState::Closed;
}

std::string ControlSession::connectionLine() const {
    return engine_.context().connectionId.get().value_or("");
}

int16_t ControlSession::cameraCount() const {
    return engine_.context().cameraCount;
}

bool ControlSession::cameraPresent(int cameraId) const {
    return listed(cameraId);
}

int16_t ControlSession::presetCount() const {
    return engine_.context().presetCount;
}

uint32_t ControlSession::presetFlags(int presetId) const {
    // Ids count from 1 and the array from 0, so preset 1 reads presets[0]. An id outside the range
    // gives 0, the same answer as a preset with no flags.
    if (presetId < 1 || presetId > protocol::kPresetIds)
        return 0;
    return engine_.context().presets[presetId - 1].flags;
}

CameraPosition ControlSession::currentCamera() const {
    // One copy is taken and all five fields come from it.
    const protocol::CameraInfo c = engine_.currentCamera();
    return CameraPosition{c.cameraId, c.pan, c.tilt, c.zoom, c.backLight};
}

int ControlSession::getServerType(char* buffer, std::size_t size) {
    return protocol::GetServerType(&engine_.context(), buffer, static_cast<int32_t>(size));
}

void ControlSession::setModeFlags(uint32_t flags) {
    engine_.setMode(flags);
}

bool ControlSession::recordingRunning() const {
    return recording_.load();
}

// The argument is ignored and the rate is read from the control, which must have stored the new
// value before calling.
void ControlSession::restartPacing(int32_t) {
    engine_.setMaxFrameRate(control_.getMaxFrameRate());
}

// ---------------------------------------------------------------------------- events

void ControlSession::NoticeSession(int32_t eventId, int32_t info) {
    // The values are stored before the event is fired, so a handler that reads priority or
    // videoChannel sees what the server granted.
    if (eventId == tespvNoticeSessionOpen) {
        // The open may have been granted another priority or answered another channel.
        control_.storeGrantedPriority(engine_.priority());
        control_.storeServerVideoChannel(engine_.videoChannel());
    }
    control_.fireNoticeSession(eventId, info);
}

void ControlSession::NoticeCamera(int32_t eventId, int16_t info) {
    control_.fireNoticeCamera(eventId, info);
}

void ControlSession::NoticeIO(int32_t eventId, int16_t istat, int16_t mstat) {
    control_.fireNoticeIO(eventId, istat, mstat);
}

void ControlSession::NoticePicture(int32_t camId, int16_t width, int16_t height) {
    control_.fireNoticePicture(camId, width, height);
}

void ControlSession::NoticeAviFinished(int16_t exitCode, const std::string& path) {
    // A recording that ended on the video loop's thread restores the frame rate here.
    const int32_t rate = pendingRateRestore_.exchange(-1);
    if (rate >= 0) {
        applyRateRestore(static_cast<int16_t>(rate));
    }
    control_.fireNoticeAviFinished(exitCode, path);
}

void ControlSession::NoticeHttpBuffer() {
    control_.fireNoticeHttpBuffer();
}

void ControlSession::NoticeIO21(int32_t eventId, int16_t stat) {
    control_.fireNoticeIO21(eventId, stat);
}

// ---------------------------------------------------------------------------- helpers

void ControlSession::reset() {
    // Clears errorCode only; the separate GetLiveImageEx slot keeps its value.
    control_.resetErrorCode();
}

void ControlSession::fail(std::string_view operation, TespvError_t code) {
    control_.recordError(operation, code);
}

// Returns false so that a caller can record the failure and leave in a single return statement.
bool ControlSession::failWith(std::string_view operation, int result) {
    fail(operation, protocol::ToErrorCode(result));
    return false;
}

// The closed test comes first, so a closed session is reported as closed even when the control
// right is missing too.
bool ControlSession::ready(std::string_view name, bool needRight) {
    if (closed()) {
        fail(name, tespvErrorSessionClosed);
        return false;
    }
    if (needRight && !engine_.hasControl()) {
        fail(name, tespvErrorNoControlRight);
        return false;
    }
    return true;
}

bool ControlSession::closed() const {
    return engine_.sessionState() == engine::SessionState::Closed;
}

// The range test must stay ahead of the lookup: id 0 would otherwise index element -1.
bool ControlSession::listed(int32_t camId) const {
    return camId >= 1 && camId <= protocol::kCameraIds &&
           engine_.context().cameraPresent[camId - 1] != 0;
}

int ControlSession::fetchCameraInfo(int32_t camId) {
    // Fetched into a copy so that the notice loop never waits for the exchange.
    protocol::CameraInfo info = engine_.currentCamera();
    const int r = protocol::GetCameraInfo(&engine_.context(), camId, &info);
    // Zero and positive results count as success. After a negative one the engine keeps the camera
    // information it had.
    if (r >= 0) {
        engine_.setCurrentCamera(info);
    }
    return r;
}

std::string ControlSession::currentTypeText() const {
    const protocol::CameraInfo c = engine_.currentCamera();
    // The length is bounded by the array, so a text that fills it without a terminating zero is
    // still read correctly.
    return std::string(c.typeText, strnlen(c.typeText, sizeof c.typeText));
}

}  // namespace tespview
