// Session methods and the camera-operation methods: right, moves, choices, questions.
#include <algorithm>
#include <array>
#include <cstring>

#include "control/MethodGlue.h"
#include "protocol/CameraOperations.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionCommands.h"

namespace tespview {

namespace {

using protocol::kNoOperation;

// Camera types that cannot be steered, and those without exposure or night-mode control.
bool isUnsteerable(const std::string& type) {
    // These are exact comparisons with the type text the server reports. Each wider test below
    // calls the narrower one, so a type added here also loses exposure and night mode, and
    // IsCameraControllable answers false for it.
    return type == "(unknown)" || type == "(none)" || type == "N/A";
}
// Adds a model that can be steered but has no exposure control. exposure() turns such a camera
// down with tespvErrorServer before any exposure request is sent.
bool lacksExposure(const std::string& type) {
    return isUnsteerable(type) || type == "Tamsk QC-30";
}
// The widest of the three lists, used by nightCamera and so by the night-mode and the IR-light
// methods alike. A camera can pass lacksExposure and still be refused here: "Tamsk QC-60" takes
// exposure requests but no night-mode ones.
bool lacksNightMode(const std::string& type) {
    return lacksExposure(type) || type == "Tamsk QC-60" || type == "Tamsk QC-60R" ||
           type == "Tamsk QN-900";
}

}  // namespace

// ---------------------------------------------------------------------------- session

bool ControlSession::OpenSession() {
    // pushSettings has to run before the engine call, because the engine opens the session with
    // what it holds at that moment. RestartSession keeps the same order.
    pushSettings();
    return engine_.OpenSession();
}

bool ControlSession::CloseSession() {
    return engine_.CloseSession();
}

bool ControlSession::RestartSession() {
    pushSettings();
    const bool ok = engine_.RestartSession();
    // A restart can end with another priority and video channel than were asked for, so both are
    // copied from the engine back to the control. After a failed restart the control keeps its
    // stored values.
    if (ok) {
        control_.storeGrantedPriority(engine_.priority());
        control_.storeServerVideoChannel(engine_.videoChannel());
    }
    return ok;
}

bool ControlSession::StartPicture() {
    // optionsChanged runs ahead of the engine's StartPicture, so option handling is finished
    // before the picture is started.
    optionsChanged();
    return engine_.StartPicture();
}

bool ControlSession::StopPicture() {
    return engine_.StopPicture();
}

// ---------------------------------------------------------------------------- right

bool ControlSession::GetControl() {
    // Pattern of the methods below: reset() starts the call, ready() checks the session under the
    // method's name, and a negative protocol result goes to failWith, whose return value becomes
    // the answer. The second argument of ready is true for methods that move or set something, and
    // false for questions and for asking for or giving back the right.
    reset();
    if (!ready("GetControl", false))
        return false;
    // When the right is already held or the request is still queued, no second request is sent.
    // True therefore means that the right is granted or has been asked for, not that the camera
    // can be operated at once; a caller has to watch the session state for that.
    const auto state = engine_.sessionState();
    if (state == engine::SessionState::ControlGranted ||
        state == engine::SessionState::ControlWaiting) {
        return true;
    }
    const int r = protocol::GetCameraControl(&engine_.context());
    return r >= 0 || failWith("GetControl", r);
}

bool ControlSession::ReleaseControl() {
    reset();
    if (!ready("ReleaseControl", false))
        return false;
    // Unlike GetControl, this does not look at the session state first: once ready() passes, the
    // release request is sent whether the right is held, queued or neither.
    const int r = protocol::ReleaseCameraControl(&engine_.context());
    return r >= 0 || failWith("ReleaseControl", r);
}

// ---------------------------------------------------------------------------- operations

bool ControlSession::operateCamera(std::string_view name, int32_t camId, int32_t pan, int32_t tilt,
                                   int32_t zoom, int32_t bl, int32_t mode, int32_t focus) {
    reset();
    if (!ready(name, true))
        return false;
    // kNoOperation leaves the camera choice alone and skips this check. Id 0 is accepted as long
    // as the server has at least one camera; any other id must be listed and lie within 1 to
    // kCameraIds.
    if (camId != kNoOperation) {
        const bool present = camId == 0 ? cameraCount() > 0 : listed(camId);
        if (camId < 0 || camId > protocol::kCameraIds || !present) {
            fail(name, tespvErrorSetting);
            return false;
        }
    }
    // The entry is filled with every argument, including those equal to kNoOperation; the flags,
    // which start at 0, tell which fields count. With pan 1500 and all else kNoOperation, only
    // kPresetPan is set. A new field needs both its place in the entry and its pair in bits, or
    // its value is sent without a flag.
    protocol::PresetEntry e{camId, pan, tilt, zoom, bl, mode, focus, 0};
    const std::pair<int32_t, uint32_t> bits[] = {
        {camId, protocol::kPresetCameraId},  {pan, protocol::kPresetPan},
        {tilt, protocol::kPresetTilt},       {zoom, protocol::kPresetZoom},
        {bl, protocol::kPresetBackLight},    {mode, protocol::kPresetFocusMode},
        {focus, protocol::kPresetFocusValue}};
    for (const auto& [value, bit] : bits) {
        if (value != kNoOperation)
            e.flags |= bit;
    }
    // With every argument at kNoOperation there is nothing to ask of the server, so the call
    // succeeds without a request. The session and right were still checked by ready() above.
    if (e.flags == 0) {
        return true;
    }
    const int r = protocol::OperateCamera(&engine_.context(), &e);
    // Only 0 counts as success here, while the other operations accept any result that is not
    // negative.
    return r == 0 || failWith(name, r);
}

bool ControlSession::OperateCamera(int32_t camId, int32_t pan, int32_t tilt, int32_t zoom,
                                   int32_t bl) {
    // Focus mode and focus value are not part of this method's arguments, so both are passed as
    // kNoOperation and their flags stay clear.
    return operateCamera("OperateCamera", camId, pan, tilt, zoom, bl, kNoOperation, kNoOperation);
}

bool ControlSession::OperateOnScreen(int32_t pan, int32_t tilt) {
    reset();
    if (!ready("OperateOnScreen", true))
        return false;
    // Both positions are limited to -100 to 100 with the ends included. A value outside is refused
    // here and not clamped, and nothing is sent.
    if (pan < -100 || pan > 100 || tilt < -100 || tilt > 100) {
        fail("OperateOnScreen", tespvErrorSetting);
        return false;
    }
    const int r = protocol::OperateCameraOnScreen(&engine_.context(), pan, tilt);
    return r >= 0 || failWith("OperateOnScreen", r);
}

bool ControlSession::SelectCamera(int32_t camId) {
    reset();
    if (!ready("SelectCamera", true))
        return false;
    // Only an id in the present camera list can be selected. Id 0, which operateCamera accepts
    // whenever there is a camera, gets no special treatment here.
    if (!listed(camId)) {
        fail("SelectCamera", tespvErrorSetting);
        return false;
    }
    const int r = protocol::SelectCamera(&engine_.context(), camId);
    return r >= 0 || failWith("SelectCamera", r);
}

bool ControlSession::SelectPreset(int32_t presetId) {
    reset();
    if (!ready("SelectPreset", true))
        return false;
    // The preset id is passed on as given, with no range or list check in this method; a negative
    // protocol result is what reports a bad one.
    const int r = protocol::SelectPreset(&engine_.context(), presetId);
    return r >= 0 || failWith("SelectPreset", r);
}

// One continuous operation: argument 0 pan-tilt, 1 zoom, 2 focus, 3 focus mode.
bool ControlSession::operateEx(std::string_view name, int argument, int32_t value) {
    reset();
    if (!ready(name, true))
        return false;
    // All four slots start at kNoOperation and just one is filled, so a zoom request cannot
    // disturb a pan-tilt or focus movement. argument indexes the array directly and must be 0 to
    // 3; the four callers below pass constants. The value is not checked here, and the six
    // remaining protocol arguments stay at kNoOperation.
    int32_t a[4] = {kNoOperation, kNoOperation, kNoOperation, kNoOperation};
    a[argument] = value;
    const int r = protocol::OperateCameraEx(&engine_.context(), a[0], a[1], a[2], a[3],
                                            kNoOperation, kNoOperation, kNoOperation, kNoOperation,
                                            kNoOperation, kNoOperation);
    return r >= 0 || failWith(name, r);
}

bool ControlSession::OperatePanTilt(int32_t direction) {
    return operateEx("OperatePanTilt", 0, direction);
}
bool ControlSession::OperateZoom(int32_t direction) {
    return operateEx("OperateZoom", 1, direction);
}
bool ControlSession::OperateFocus(int32_t direction) {
    return operateEx("OperateFocus", 2, direction);
}
bool ControlSession::SetFocusMode(int32_t mode) {
    return operateEx("SetFocusMode", 3, mode);
}

bool ControlSession::SetOpPanTiltSpeed(int32_t speed) {
    reset();
    if (!ready("SetOpPanTiltSpeed", true))
        return false;
    // The speed limits belong to the current camera, so they are asked for anew on each call. This
    // happens before speed itself is checked: if the query fails, its error is reported even when
    // speed is out of range too.
    const protocol::CameraInfo cam = engine_.currentCamera();
    protocol::PtzSpeedInfo info{};
    const int r = protocol::GetPTZSpeedInfo(&engine_.context(), cam.cameraId, &info);
    if (r < 0)
        return failWith("SetOpPanTiltSpeed", r);
    if (speed < tespvPTDefault || speed > tespvPTFast) {
        fail("SetOpPanTiltSpeed", tespvErrorSetting);
        return false;
    }
    // The pan speed starts from the camera's current zoom value: halved for slow, doubled for
    // fast, unchanged for default. With zoom 4000 that gives 2000, 8000 and 4000. The 64-bit type
    // keeps the doubling from overflowing.
    const int64_t base = cam.zoom;
    int64_t pan = speed == tespvPTSlow ? base / 2 : speed == tespvPTFast ? base * 2 : base;
    // std::clamp is undefined when its upper bound lies below its lower one. Taking the larger of
    // the two limits as the upper bound rules that out if the server sends them reversed or leaves
    // the maximum at 0.
    pan = std::clamp<int64_t>(pan, info.directionPMin,
                              std::max(info.directionPMin, info.directionPMax));
    // Tilt is three quarters of the pan speed after clamping, then gets its own limits. With zoom
    // 4000, fast and directionPMax 5000, pan falls from 8000 to 5000 and tilt becomes 3750, not
    // 6000.
    int64_t tilt = pan * 3 / 4;
    tilt = std::clamp<int64_t>(tilt, info.directionTMin,
                               std::max(info.directionTMin, info.directionTMax));
    const int s = protocol::SetPanTiltSpeed(&engine_.context(), static_cast<int32_t>(pan),
                                            static_cast<int32_t>(tilt));
    return s >= 0 || failWith("SetOpPanTiltSpeed", s);
}

bool ControlSession::SetOpZoomSpeed(int32_t speed) {
    reset();
    if (!ready("SetOpZoomSpeed", true))
        return false;
    protocol::PtzSpeedInfo info{};
    const int r =
        protocol::GetPTZSpeedInfo(&engine_.context(), engine_.currentCamera().cameraId, &info);
    if (r < 0)
        return failWith("SetOpZoomSpeed", r);
    // Zoom has just two speeds: default and fast both take the camera's upper limit, slow takes
    // the lower. Any other value is refused, but only after the limits were fetched.
    int32_t value;
    if (speed == tespvZoomDefault || speed == tespvZoomFast) {
        value = info.directionZMax;
    } else if (speed == tespvZoomSlow) {
        value = info.directionZMin;
    } else {
        fail("SetOpZoomSpeed", tespvErrorSetting);
        return false;
    }
    const int s = protocol::SetZoomSpeed(&engine_.context(), value);
    return s >= 0 || failWith("SetOpZoomSpeed", s);
}

bool ControlSession::BackLightEx(int32_t setting) {
    reset();
    if (!ready("BackLightEx", true))
        return false;
    if (setting < tespvAENone || setting > tespvAEHigh) {
        fail("BackLightEx", tespvErrorSetting);
        return false;
    }
    const int r = protocol::BackLightEx(&engine_.context(), setting);
    return r >= 0 || failWith("BackLightEx", r);
}

// ---------------------------------------------------------------------------- questions

bool ControlSession::IsCameraAvailable(int32_t camId) {
    reset();
    if (!ready("IsCameraAvailable", false))
        return false;
    // Ids below 1 are an error, while ids above kCameraIds are merely not available: the answer is
    // false and no error is recorded. IsPresetAvailable draws the same line for presets.
    if (camId < 1) {
        fail("IsCameraAvailable", tespvErrorSetting);
        return false;
    }
    return camId <= protocol::kCameraIds && listed(camId);
}

bool ControlSession::cameraAnswer(std::string_view name, int32_t camId, bool listedFirst,
                                  bool outsGiven) {
    reset();
    if (!ready(name, false))
        return false;
    // With listedFirst an unknown id is refused before anything is fetched. Without it any id from
    // 1 to kCameraIds goes on to the fetch, and the list check further down decides. outsGiven
    // carries the callers' null checks on their out-pointers, so a null one is also refused before
    // the fetch.
    const bool idOk = listedFirst ? listed(camId) : camId >= 1 && camId <= protocol::kCameraIds;
    if (!idOk || !outsGiven) {
        fail(name, tespvErrorSetting);
        return false;
    }
    // The fetch is what makes engine_.currentCamera() and currentTypeText() fit for the callers to
    // read, so they must call cameraAnswer first and read only when it returns true.
    const int r = fetchCameraInfo(camId);
    if (r < 0)
        return failWith(name, r);
    // Checked again after the fetch: for callers without listedFirst this is the first time the id
    // is held against the list.
    if (!listed(camId)) {
        fail(name, tespvErrorSetting);
        return false;
    }
    return true;
}

bool ControlSession::IsCameraPowerOn(int32_t camId) {
    // False stands for both a camera that is off and a question that failed; the recorded error
    // tells them apart. The order of the operands matters, as powerOn is read from what
    // cameraAnswer fetched.
    return cameraAnswer("IsCameraPowerOn", camId, false, true) &&
           engine_.currentCamera().powerOn != 0;
}

Text ControlSession::GetCameraType(int32_t camId) {
    if (!cameraAnswer("GetCameraType", camId, true, true))
        return {};
    // The text is kept in a member and not only returned, because both panorama methods call this
    // one and then read cameraTypeSlot_.
    cameraTypeSlot_ = currentTypeText();
    if (cameraTypeSlot_.empty())
        return {};
    return cameraTypeSlot_;
}

bool ControlSession::GetCameraPos(int32_t camId, int32_t* pan, int32_t* tilt, int32_t* zoom,
                                  int32_t* bt) {
    // The pointers are tested here and folded into one flag, so the writes below need no checks of
    // their own. On failure none of the four targets is touched.
    if (!cameraAnswer("GetCameraPos", camId, false, pan && tilt && zoom && bt))
        return false;
    const protocol::CameraInfo c = engine_.currentCamera();
    *pan = c.pan, *tilt = c.tilt, *zoom = c.zoom, *bt = c.backLight;
    return true;
}

bool ControlSession::GetPanTiltRange(int32_t camId, int32_t* left, int32_t* right, int32_t* up,
                                     int32_t* down) {
    if (!cameraAnswer("GetPanTiltRange", camId, false, left && right && up && down))
        return false;
    const protocol::CameraInfo c = engine_.currentCamera();
    *left = c.panLeftLimit, *right = c.panRightLimit, *up = c.tiltUpLimit;
    *down = c.tiltDownLimit;
    return true;
}

bool ControlSession::GetZoomRange(int32_t camId, int32_t* zoomIn, int32_t* zoomOut) {
    if (!cameraAnswer("GetZoomRange", camId, true, zoomIn && zoomOut))
        return false;
    const protocol::CameraInfo c = engine_.currentCamera();
    *zoomIn = c.zoomTeleLimit, *zoomOut = c.zoomWideLimit;
    return true;
}

bool ControlSession::IsPresetAvailable(int32_t presetId) {
    reset();
    if (!ready("IsPresetAvailable", false))
        return false;
    if (presetId < 1) {
        fail("IsPresetAvailable", tespvErrorSetting);
        return false;
    }
    // A preset exists when its flags are not 0. The range test stands first so that presetFlags is
    // not asked for an id beyond kPresetIds.
    return presetId <= protocol::kPresetIds && presetFlags(presetId) != 0;
}

// which: 0 inputs, 1 outputs, 2 motion-detection areas.
int16_t ControlSession::contactStatus(std::string_view name, int16_t id, int which) {
    reset();
    if (!ready(name, false))
        return 0;
    // Ids count from 1 to 8 and are turned into array indexes by the id - 1 below. Since 0 is
    // returned both for failures and as a possible status, a caller must look at the recorded
    // error to tell them apart.
    if (id < 1 || id > 8) {
        fail(name, tespvErrorSetting);
        return 0;
    }
    // The request works on a copy of the engine's table, which is stored back only on success, so
    // a failed update leaves the last good statuses in place. One request refreshes inputs,
    // outputs and motion areas together. Its failure is reported as "update_ioconf", not under the
    // caller's name.
    protocol::IoStatusSet table = engine_.contactTable();
    const int r = protocol::ExternalIOStatus(&engine_.context(), &table);
    if (r < 0) {
        failWith("update_ioconf", r);
        return 0;
    }
    engine_.setContactTable(table);
    const int16_t* values = which == 0 ? table.inputs : which == 1 ? table.outputs : table.motion;
    const int16_t v = values[id - 1];
    // -1 marks a contact without a status. It is reported as a setting error, as an id outside 1
    // to 8 is, so that -1 never reaches the caller.
    if (v == -1) {
        fail(name, tespvErrorSetting);
        return 0;
    }
    return v;
}

int16_t ControlSession::GetIOInputStatus(int16_t id) {
    return contactStatus("GetIOInputStatus", id, 0);
}
int16_t ControlSession::GetIOOutputStatus(int16_t id) {
    return contactStatus("GetIOOutputStatus", id, 1);
}
int16_t ControlSession::GetMotionDetectStatus(int16_t id) {
    return contactStatus("GetMotionDetectStatus", id, 2);
}

bool ControlSession::IsCameraControllable(int32_t camId) {
    // This judges by the camera's type alone. It does not say whether this session holds the
    // control right.
    return cameraAnswer("IsCameraControllable", camId, false, true) &&
           !isUnsteerable(currentTypeText());
}

bool ControlSession::UpdatePresetInfo() {
    reset();
    if (!ready("UpdatePresetInfo", false))
        return false;
    // Asks the server for the preset list again. No control right is taken or needed for it, hence
    // the false given to ready above.
    const int r = protocol::GetPresetList(&engine_.context());
    return r >= 0 || failWith("UpdatePresetInfo:init_preset21", r);
}

// ---------------------------------------------------------------------------- exposure

TespvError_t ControlSession::exposure(int32_t camId, bool manual, int32_t iris, int32_t shutter,
                                      int32_t gain) {
    // Makes its own checks in place of ready() and returns a code without recording it;
    // AutoExposure and ManualExposure record it under their names. The order decides which error
    // wins: a closed session, then priority, then the control right, and only then the arguments.
    if (closed())
        return tespvErrorSessionClosed;
    if (engine_.sessionPriority() < 1)
        return tespvErrorLowPriority;
    if (!engine_.hasControl())
        return tespvErrorNoControlRight;
    // Camera id 0 stands for the current camera. It is replaced before the list check so that the
    // checks and requests below all see a real id; nightCamera does the same.
    if (camId == 0)
        camId = engine_.currentCamera().cameraId;
    if (!listed(camId))
        return tespvErrorSetting;
    const int r = fetchCameraInfo(camId);
    if (r < 0)
        return protocol::ToErrorCode(r);
    // The type is known only after the fetch above. This test comes before the manual values are
    // looked at, so a camera without exposure control gives tespvErrorServer even when iris,
    // shutter or gain is also below 1.
    if (lacksExposure(currentTypeText()))
        return tespvErrorServer;
    if (!manual)
        return protocol::ToErrorCode(protocol::ExposureAuto(&engine_.context(), camId));
    if (iris < 1 || shutter < 1 || gain < 1)
        return tespvErrorSetting;
    return protocol::ToErrorCode(
        protocol::ExposureManual(&engine_.context(), camId, iris, shutter, gain));
}

bool ControlSession::AutoExposure(int32_t camId) {
    reset();
    // The zeros are placeholders: with manual false, exposure() returns before it looks at iris,
    // shutter and gain.
    const TespvError_t code = exposure(camId, false, 0, 0, 0);
    if (code != tespvErrorOK)
        fail("AutoExposure", code);
    return code == tespvErrorOK;
}

bool ControlSession::ManualExposure(int32_t camId, int32_t iris, int32_t shutter, int32_t gain) {
    reset();
    const TespvError_t code = exposure(camId, true, iris, shutter, gain);
    if (code != tespvErrorOK)
        fail("ManualExposure", code);
    return code == tespvErrorOK;
}

// ---------------------------------------------------------------------------- night mode

int32_t ControlSession::nightCamera(std::string_view name, int32_t camId, bool setter) {
    // Shared entry of the night-mode and IR-light methods. It returns the camera id to use, with 0
    // replaced by the current camera, or 0 after recording the error under name, so callers just
    // return on 0. It does not call reset(); each caller does so first. setter is handed to ready,
    // so reading needs less than changing.
    if (!ready(name, setter))
        return 0;
    if (camId == 0)
        camId = engine_.currentCamera().cameraId;
    if (!listed(camId)) {
        fail(name, tespvErrorSetting);
        return 0;
    }
    const int r = fetchCameraInfo(camId);
    if (r < 0) {
        failWith(name, r);
        return 0;
    }
    if (lacksNightMode(currentTypeText())) {
        fail(name, tespvErrorServer);
        return 0;
    }
    return camId;
}

int16_t ControlSession::GetNightMode(int32_t camId) {
    reset();
    const int32_t cam = nightCamera("GetNightMode", camId, false);
    if (cam == 0)
        return 0;
    // The same protocol call reads and sets. A mode of -1 asks for the present one and changes
    // nothing, which is why SetNightMode must keep negative modes away from it.
    const int r = protocol::NightMode(&engine_.context(), cam, -1);
    if (r < 0) {
        failWith("GetNightMode", r);
        return 0;
    }
    return static_cast<int16_t>(r);
}

bool ControlSession::SetNightMode(int32_t camId, int16_t mode) {
    reset();
    const int32_t cam = nightCamera("SetNightMode", camId, true);
    if (cam == 0)
        return false;
    // The mode is checked after the camera, so a camera without night mode is reported as
    // tespvErrorServer even if the mode is wrong as well. Modes 0, 1 and 2 are accepted.
    if (mode < 0 || mode > 2) {
        fail("SetNightMode", tespvErrorSetting);
        return false;
    }
    const auto r = static_cast<int16_t>(protocol::NightMode(&engine_.context(), cam, mode));
    return r >= 0 || failWith("SetNightMode", r);
}

int16_t ControlSession::GetIrLight(int32_t camId) {
    reset();
    const int32_t cam = nightCamera("GetIrLight", camId, false);
    if (cam == 0)
        return 0;
    // As with night mode, -1 reads the light's state without changing it. The 0 returned on
    // failure is also a valid state, so the recorded error has to be consulted.
    const int r = protocol::IrLight(&engine_.context(), cam, -1);
    if (r < 0) {
        failWith("GetIrLight", r);
        return 0;
    }
    return static_cast<int16_t>(r);
}

bool ControlSession::SetIrLight(int32_t camId, int16_t mode) {
    reset();
    const int32_t cam = nightCamera("SetIrLight", camId, true);
    if (cam == 0)
        return false;
    // The light takes just two values, where night mode takes three. Keeping -1 out matters here
    // too, since it would turn the setting into a question.
    if (mode != 0 && mode != 1) {
        fail("SetIrLight", tespvErrorSetting);
        return false;
    }
    const auto r = static_cast<int16_t>(protocol::IrLight(&engine_.context(), cam, mode));
    return r >= 0 || failWith("SetIrLight", r);
}

// ---------------------------------------------------------------------------- panorama

bool ControlSession::GetPanoramaInfo(int32_t camId, int32_t* width, int32_t* height) {
    reset();
    if (!ready("GetPanoramaInfo", false))
        return false;
    // Called for its effect, not its result: it fetches the camera's information and fills
    // cameraTypeSlot_, which the next test reads.
    GetCameraType(camId);
    if (!listed(camId) || cameraTypeSlot_ == "(none)" || !width || !height) {
        fail("GetPanoramaInfo", tespvErrorSetting);
        return false;
    }
    protocol::PanoramaInfo info{};
    const int r = protocol::GetPanoramaInfo(&engine_.context(), camId, &info);
    if (r < 0)
        return failWith("GetPanoramaInfo", r);
    *width = info.imageWidth, *height = info.imageHeight;
    return true;
}

bool ControlSession::GetPanoramaRange(int32_t camId, int32_t* left, int32_t* right, int32_t* up,
                                      int32_t* down) {
    reset();
    if (!ready("GetPanoramaRange", false))
        return false;
    if (!left || !right || !up || !down) {
        fail("GetPanoramaRange", tespvErrorSetting);
        return false;
    }
    // Besides filling cameraTypeSlot_, this call fetches the camera information that the fallback
    // at the end reads through engine_.currentCamera(). Removing it would leave the fallback
    // computing from another camera's limits.
    GetCameraType(camId);
    if (!listed(camId) || cameraTypeSlot_ == "(none)") {
        fail("GetPanoramaRange", tespvErrorSetting);
        return false;
    }
    protocol::PanoramaInfo info{};
    const int r = protocol::GetPanoramaInfo(&engine_.context(), camId, &info);
    if (r == 0) {
        *left = info.left, *right = info.right, *up = info.top, *down = info.bottom;
        return true;
    }
    if (r > 0)
        return true;
    const TespvError_t code = protocol::ToErrorCode(r);
    fail("GetPanoramaRange", code);
    // Only tespvErrorSetting leads on to the computed range. Any other code, such as one for a
    // lost connection, ends the call as a failure with the out-values unwritten.
    if (code != tespvErrorSetting)
        return false;
    // No panorama for this camera: the range its mechanical ends and widest view reach.
    const protocol::CameraInfo c = engine_.currentCamera();
    // The view reaches half its size beyond the point the camera aims at, so half the widest view
    // is added at each end. The height is taken as 3/4 of the width, and half of that is 3w/8.
    // With w = 4800, ends of -10000 and 10000 become -12400 and 12400, and a tilt end of 2000
    // becomes 3800.
    const int32_t w = c.zoomWideEnd;
    *left = c.panLeftEnd - w / 2;
    *right = c.panRightEnd + w / 2;
    *up = c.tiltUpEnd + 3 * w / 8;
    *down = c.tiltDownEnd - 3 * w / 8;
    return true;
}

// ---------------------------------------------------------------------------- dispatch

void addSessionMembers(ControlTable& t) {
    using namespace glue;
    using S = ControlSession;
    // The number is the dispatch id by which automation clients call the member, so an existing
    // one must keep its number and a new one needs a free number. The ids follow no strict order
    // here.
    boolMethod(t, 0x1C, "OpenSession", &S::OpenSession);
    boolMethod(t, 0x1D, "CloseSession", &S::CloseSession);
    boolMethod(t, 0x50, "RestartSession", &S::RestartSession);
    boolMethod(t, 0x2B, "StartPicture", &S::StartPicture);
    boolMethod(t, 0x2C, "StopPicture", &S::StopPicture);
    boolMethod(t, 0x1F, "GetControl", &S::GetControl);
    boolMethod(t, 0x20, "ReleaseControl", &S::ReleaseControl);
    method(t, 0x21, "OperateCamera", VarType::Bool,
           {i32("cam_id"), i32("pan"), i32("tilt"), i32("zoom"), i32("bl")}, [](S& s, Args& a) {
               return Variant::fromBool(s.OperateCamera(
                   a[0].asInt32(), a[1].asInt32(), a[2].asInt32(), a[3].asInt32(), a[4].asInt32()));
           });
    method(t, 0x22, "OperateOnScreen", VarType::Bool, {i32("pan"), i32("tilt")}, [](S& s, Args& a) {
        return Variant::fromBool(s.OperateOnScreen(a[0].asInt32(), a[1].asInt32()));
    });
    boolMethod1(t, 0x23, "SelectCamera", "cam_id", &S::SelectCamera);
    boolMethod1(t, 0x24, "SelectPreset", "preset_id", &S::SelectPreset);
    boolMethod1(t, 0x25, "OperatePanTilt", "direction", &S::OperatePanTilt, "TespvOpPT_t");
    boolMethod1(t, 0x26, "OperateZoom", "direction", &S::OperateZoom, "TespvOpZoom_t");
    boolMethod1(t, 0x27, "OperateFocus", "direction", &S::OperateFocus, "TespvOpFocus_t");
    boolMethod1(t, 0x28, "SetFocusMode", "mode", &S::SetFocusMode, "TespvFocusMode_t");
    boolMethod1(t, 0x29, "SetOpPanTiltSpeed", "speed", &S::SetOpPanTiltSpeed, "TespvPTSpeed_t");
    boolMethod1(t, 0x2A, "SetOpZoomSpeed", "speed", &S::SetOpZoomSpeed, "TespvZoomSpeed_t");
    method(t, 0x35, "GetPanoramaInfo", VarType::Bool,
           {i32("cam_id"), out32("width"), out32("height")}, [](S& s, Args& a) {
               // The handler gives the method local variables and copies them to the caller's
               // out-arguments only on success, so a failed call leaves the caller's variables as
               // they were. GetZoomRange and the four-value methods work the same way.
               int32_t w = 0, h = 0;
               const bool ok = s.GetPanoramaInfo(a[0].asInt32(), &w, &h);
               if (ok) {
                   setOut(a[1], Variant::fromInt32(w));
                   setOut(a[2], Variant::fromInt32(h));
               }
               return Variant::fromBool(ok);
           });
    // Methods with four 32-bit out-arguments after the camera id.
    using Four = bool (S::*)(int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
    // The names are listed in the order of the method's pointer parameters; swapping two would
    // mislabel the values without a compile error. t is captured by reference because it is used
    // only during registration, while the stored handler copies fn, which must outlive this call.
    auto four = [&t](platform::DispId id, const char* name, Four fn,
                     std::array<const char*, 4> names) {
        method(t, id, name, VarType::Bool,
               {i32("cam_id"), out32(names[0]), out32(names[1]), out32(names[2]), out32(names[3])},
               [fn](S& s, Args& a) {
                   int32_t v[4] = {};
                   const bool ok = (s.*fn)(a[0].asInt32(), &v[0], &v[1], &v[2], &v[3]);
                   if (ok) {
                       // Argument 0 is the camera id, so value i belongs to argument 1 + i.
                       for (int i = 0; i < 4; i++)
                           setOut(a[1 + i], Variant::fromInt32(v[i]));
                   }
                   return Variant::fromBool(ok);
               });
    };
    four(0x36, "GetPanoramaRange", &S::GetPanoramaRange, {"left", "right", "up", "down"});
    boolMethod1(t, 0x37, "IsCameraAvailable", "cam_id", &S::IsCameraAvailable);
    boolMethod1(t, 0x38, "IsCameraPowerOn", "cam_id", &S::IsCameraPowerOn);
    method(t, 0x39, "GetCameraType", VarType::Text, {i32("cam_id")},
           [](S& s, Args& a) { return textVariant(s.GetCameraType(a[0].asInt32())); });
    four(0x3A, "GetCameraPos", &S::GetCameraPos, {"pan", "tilt", "zoom", "bt"});
    four(0x3B, "GetPanTiltRange", &S::GetPanTiltRange, {"left", "right", "up", "down"});
    method(t, 0x3C, "GetZoomRange", VarType::Bool,
           {i32("cam_id"), out32("zoomin"), out32("zoomout")}, [](S& s, Args& a) {
               int32_t in = 0, out = 0;
               const bool ok = s.GetZoomRange(a[0].asInt32(), &in, &out);
               if (ok) {
                   setOut(a[1], Variant::fromInt32(in));
                   setOut(a[2], Variant::fromInt32(out));
               }
               return Variant::fromBool(ok);
           });
    boolMethod1(t, 0x3D, "IsPresetAvailable", "preset_id", &S::IsPresetAvailable);
    using Status = int16_t (S::*)(int16_t);
    // The three status methods differ only in id, names and member function. The contact id
    // arrives as a 16-bit argument, and the handler copies fn for the same reason as in four.
    auto status = [&t](platform::DispId id, const char* name, const char* param, Status fn) {
        method(t, id, name, VarType::Int16, {i16(param)},
               [fn](S& s, Args& a) { return Variant::fromInt16((s.*fn)(a[0].asInt16())); });
    };
    status(0x3E, "GetIOInputStatus", "inputdev_id", &S::GetIOInputStatus);
    status(0x3F, "GetIOOutputStatus", "outputdev_id", &S::GetIOOutputStatus);
    status(0x40, "GetMotionDetectStatus", "md_id", &S::GetMotionDetectStatus);
    boolMethod1(t, 0x48, "AutoExposure", "cam_id", &S::AutoExposure);
    method(t, 0x49, "ManualExposure", VarType::Bool,
           {i32("cam_id"), i32("iris"), i32("shutter"), i32("gain")}, [](S& s, Args& a) {
               return Variant::fromBool(s.ManualExposure(a[0].asInt32(), a[1].asInt32(),
                                                         a[2].asInt32(), a[3].asInt32()));
           });
    method(t, 0x4A, "GetNightMode", VarType::Int16, {i32("cam_id")},
           [](S& s, Args& a) { return Variant::fromInt16(s.GetNightMode(a[0].asInt32())); });
    method(t, 0x4B, "SetNightMode", VarType::Bool, {i32("cam_id"), i16("mode")}, [](S& s, Args& a) {
        return Variant::fromBool(s.SetNightMode(a[0].asInt32(), a[1].asInt16()));
    });
    method(t, 0x4C, "GetIrLight", VarType::Int16, {i32("cam_id")},
           [](S& s, Args& a) { return Variant::fromInt16(s.GetIrLight(a[0].asInt32())); });
    method(t, 0x4D, "SetIrLight", VarType::Bool, {i32("cam_id"), i16("mode")}, [](S& s, Args& a) {
        return Variant::fromBool(s.SetIrLight(a[0].asInt32(), a[1].asInt16()));
    });
    boolMethod1(t, 0x4E, "BackLightEx", "setting", &S::BackLightEx, "TespvAESet_t");
    boolMethod1(t, 0x4F, "IsCameraControllable", "cam_id", &S::IsCameraControllable);
    boolMethod(t, 0x51, "UpdatePresetInfo", &S::UpdatePresetInfo);
}

}  // namespace tespview
