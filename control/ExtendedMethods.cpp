// Extended methods: single extended commands inside the session or on a temporary connection,
// the name queries in two languages, and the read-only properties of what they read.
#include <cstdio>
#include <cstring>

#include "control/MethodGlue.h"
#include "protocol/CameraOperations.h"
#include "protocol/CameraQueries.h"
#include "protocol/ExtendedQueries.h"
#include "protocol/TempConnection.h"

namespace tespview {

namespace {

// What a temporary connection is made from: the properties as they are now.
protocol::TempConnectionSettings temporarySettings(const CPLCtrlCtrl& control) {
    // Texts that are not set become empty strings here. The values are copied, so a property
    // changed later affects the next command but not the one already given these settings.
    protocol::TempConnectionSettings s;
    s.host = control.getHost().value_or("");
    s.port = control.getPort();
    s.httpVersion = control.getHttpVersion();
    s.user = control.getUser().value_or("");
    s.password = control.getPasswd().value_or("");
    s.proxyHost = control.getProxyHost().value_or("");
    s.proxyPort = control.getProxyPort();
    s.connectTimeout = control.getConnectTimeout();
    s.recvTimeout = control.getRecvTimeout();
    s.userAgent = control.getUserAgent().value_or("");
    return s;
}

}  // namespace

// The settings are collected on every call, even when the command ends up on the session's own
// connection. Both conditions for a temporary connection are joined into one flag, so a caller
// that passes true gets one whatever state the session is in.
int ControlSession::route(bool temporaryOnly, const Command& command) {
    // An open under way has the connection line already but still runs its own queries on the
    // command connection: a command meanwhile takes a temporary connection.
    return protocol::RunRouted(&engine_.context(), temporarySettings(control_),
                               temporaryOnly || engine_.openUnderWay(), command);
}

// The missing-host result is tested before the sign, because it has a public error of its own and
// must not go through failWith's translation. Any other result of 0 or more is a success, and a
// negative one is recorded under the method's name.
bool ControlSession::judge(std::string_view name, int result) {
    if (result == protocol::kResultNoHost) {
        fail(name, tespvErrorInvalidHost);
        return false;
    }
    return result >= 0 || failWith(name, result);
}

// Common path of the queries that work with or without a session: clear the error, check the id,
// run the command, record the outcome. Client ids start at 1 and have no upper limit here. Camera
// ids run from 0 to kCameraIds, so queries that concern no camera pass 0 and get through the
// check.
bool ControlSession::genericQuery(std::string_view name, int32_t id, bool clientId,
                                  const Command& run) {
    reset();
    if (clientId ? id < 1 : (id < 0 || id > protocol::kCameraIds)) {
        fail(name, tespvErrorSetting);
        return false;
    }
    // The id has been accepted by this point, so a bad id never costs a connection. Passing false
    // lets the command use the session's connection when there is one.
    return judge(name, route(false, run));
}

// ---------------------------------------------------------------------------- operations

bool ControlSession::OperateCamera21(int32_t camId, int32_t pan, int32_t tilt, int32_t zoom,
                                     int32_t bl, int32_t mode, int32_t focus) {
    // The shared operation does the work; the name passed along is what an error will be recorded
    // under.
    return operateCamera("OperateCamera21", camId, pan, tilt, zoom, bl, mode, focus);
}

bool ControlSession::OperateCameraEx(int32_t panTilt, int32_t zoom, int32_t focus,
                                     int32_t focusMode, int32_t shutterSpeed, int32_t whiteBalance,
                                     int32_t rGain, int32_t bGain, int32_t brightness,
                                     int32_t exposure) {
    static constexpr const char* kName = "OperateCameraEx";
    reset();
    // The command runs in the session and needs the control right, so there is no temporary
    // connection to fall back on. The ten values are passed on without a range check here.
    if (!ready(kName, true))
        return false;
    const int r =
        protocol::OperateCameraEx(&engine_.context(), panTilt, zoom, focus, focusMode, shutterSpeed,
                                  whiteBalance, rGain, bGain, brightness, exposure);
    return r >= 0 || failWith(kName, r);
}

bool ControlSession::SetPTZSpeed(int16_t mode, int32_t pan, int32_t tilt, int32_t zoom) {
    static constexpr const char* kName = "SetPTZSpeed";
    // The speeds are set through the open session and need the control right. Neither the mode nor
    // the three speeds are checked here, so a refusal can only come back as a negative result.
    reset();
    if (!ready(kName, true))
        return false;
    const int r = protocol::RunInSession(&engine_.context(), [&](HttpConnection* c, const char* l) {
        return protocol::SetPTZSpeed(c, l, mode, pan, tilt, zoom);
    });
    return r >= 0 || failWith(kName, r);
}

// The first name is the one errors are recorded under and the second is the command sent; the
// three callers pass the same word for both. The id is checked before any connection is used, and
// 0 is accepted as in genericQuery.
bool ControlSession::resetCommand(std::string_view name, const char* command, int32_t camId) {
    reset();
    if (camId < 0 || camId > protocol::kCameraIds) {
        fail(name, tespvErrorSetting);
        return false;
    }
    // Reset commands never carry the connection identifier, even inside a session.
    return judge(name, route(false, [&](HttpConnection* conn, const char*) {
                     return protocol::CameraCommand(conn, command, camId);
                 }));
}

bool ControlSession::CameraReset(int32_t camId) {
    return resetCommand("CameraReset", "CameraReset", camId);
}
bool ControlSession::LenzReset(int32_t camId) {
    return resetCommand("LenzReset", "LenzReset", camId);
}
bool ControlSession::PlatformReset(int32_t camId) {
    return resetCommand("PlatformReset", "PlatformReset", camId);
}

// Always uses a temporary connection, even while a session is open. The answer's bytes go straight
// to the caller's buffer, but its length goes through a local, so realLength is written only after
// judge has accepted the result.
bool ControlSession::SendQCCCommand(const Text& command, uint8_t* buffer, int32_t length,
                                    int32_t* realLength) {
    static constexpr const char* kName = "SendQCCCommand";
    reset();
    // A missing command is sent as an empty text, since value_or supplies a string whose c_str is
    // valid.
    const std::string text = command.value_or("");
    int32_t real = 0;
    const int r = route(true, [&](HttpConnection* conn, const char*) {
        // A null buffer forces the length to 0, whatever the caller gave, which makes the call a
        // pure size query. With no buffer and a length of 500, the command receives null and 0.
        return protocol::ServiceToolCommand(conn, text.c_str(), buffer, buffer ? length : 0, &real);
    });
    if (!judge(kName, r))
        return false;
    if (realLength != nullptr)
        *realLength = real;
    return true;
}

// ---------------------------------------------------------------------------- queries

bool ControlSession::GetCameraInfoEx(int32_t camId) {
    // The answer goes into the cameraInfoEx record, which the properties numbered 101 to 128 read.
    // The query itself returns only success or failure.
    return genericQuery("GetCameraInfoEx", camId, false, [&](HttpConnection* c, const char* l) {
        return protocol::GetCameraInfoEx(c, l, camId, &records_.cameraInfoEx);
    });
}

// The session is checked before the camera id, so a bad id outside a session is reported as the
// session's error. GetPTZSpeedInfo checks in the opposite order, and swapping either would change
// the error callers see.
bool ControlSession::GetExposure(int32_t camId) {
    static constexpr const char* kName = "GetExposure";
    reset();
    if (!ready(kName, false))
        return false;
    if (camId < 0 || camId > protocol::kCameraIds) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    const int r = protocol::RunInSession(&engine_.context(), [&](HttpConnection* c, const char* l) {
        // Without a connection text no request is sent: the command answers kResultOk and the
        // exposure record keeps its earlier values.
        return l == nullptr ? protocol::kResultOk
                            : protocol::GetExposure(c, l, camId, &records_.exposure);
    });
    return r >= 0 || failWith(kName, r);
}

// Reads into a local copy on a temporary connection and stores it only after success, so a failed
// read leaves the nr_level property as it was. The flag true asks NRLevel to read; SetNRLevel
// passes false to write.
bool ControlSession::GetNRLevel() {
    reset();
    int16_t level = records_.nrLevel;
    const int r = route(
        true, [&](HttpConnection* c, const char*) { return protocol::NRLevel(c, true, &level); });
    if (!judge("GetNRLevel", r))
        return false;
    records_.nrLevel = level;
    return true;
}

// The pointer is both input and output, so here a null is an error, unlike the optional
// out-pointers of other methods. The request works on a local value, which keeps the caller's
// number intact if the command fails.
bool ControlSession::SetNRLevel(int16_t* level) {
    static constexpr const char* kName = "SetNRLevel";
    reset();
    if (level == nullptr) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    int16_t value = *level;
    const int r = route(
        true, [&](HttpConnection* c, const char*) { return protocol::NRLevel(c, false, &value); });
    if (r >= 0)
        *level = value;  // the level the server reports
    // This follows the write-back, so after a success the record takes the level the server
    // reported. If 3 was asked for and the server answers 2, both the caller and nr_level get 2.
    // After a failure the record takes the level that was asked for.
    records_.nrLevel = *level;
    return judge(kName, r);
}

// The unnamed second parameter means that the connection text is ignored: the command runs on the
// connection it is handed but does not pass the session's text on. Other commands in this form do
// the same.
bool ControlSession::GetTotalValue(int32_t camId) {
    return genericQuery("GetTotalValue", camId, false, [&](HttpConnection* c, const char*) {
        return protocol::GetTotalValue(c, camId, &records_.totals);
    });
}

// Any failure gives 0, so a caller has to look at the recorded error rather than the value to tell
// that the query failed.
int16_t ControlSession::GetDayNightMode(int32_t camId) {
    int16_t mode = 0;
    const bool ok =
        genericQuery("GetDayNightMode", camId, false, [&](HttpConnection* c, const char* l) {
            return protocol::GetDayNightMode(c, l, camId, &mode);
        });
    return ok ? mode : 0;
}

bool ControlSession::GetPTZSpeedInfo(int32_t camId) {
    static constexpr const char* kName = "GetPTZSpeedInfo";
    reset();
    // The id is checked before the session, so a bad id gives the settings error even when no
    // session is open.
    if (camId < 0 || camId > protocol::kCameraIds) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    if (!ready(kName, false))
        return false;
    // The command is run inside the session with its connection text and is never routed to a
    // temporary connection, which is why ready has to succeed first.
    const int r = protocol::RunInSession(&engine_.context(), [&](HttpConnection* c, const char* l) {
        return protocol::GetPTZSpeedTable(c, l, camId, &records_.speeds);
    });
    return r >= 0 || failWith(kName, r);
}

// Fills the panorama record behind the properties from 1201 on. It reads the description only; the
// picture itself is fetched by other methods.
bool ControlSession::GetAllPanoramaInfo(int32_t camId) {
    return genericQuery("GetAllPanoramaInfo", camId, false, [&](HttpConnection* c, const char* l) {
        return protocol::GetPanoramaInfoEx(c, l, camId, &records_.panorama);
    });
}

// The first 0 is a filler that passes genericQuery's id check. In the command, true selects
// reading, and the two zeros take the places of the contact number and status that SetExternalIO
// supplies.
bool ControlSession::GetExternalIO() {
    return genericQuery("GetExternalIO", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::ExternalIO(c, true, &records_.outputs, 0, 0);
    });
}

// Contacts are numbered 1 to 8 and the status is 0 or 1; anything else is refused before a
// connection is made. Writing always takes a temporary connection, while GetExternalIO may use the
// session's. Both hand the same outputs record to the command.
bool ControlSession::SetExternalIO(int16_t number, int16_t status) {
    static constexpr const char* kName = "SetExternalIO";
    reset();
    if (number < 1 || number > 8 || (status != 0 && status != 1)) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    return judge(kName, route(true, [&](HttpConnection* c, const char*) {
                     return protocol::ExternalIO(c, false, &records_.outputs, number, status);
                 }));
}

// Fills ioConfig, a record separate from those of the two contact queries, so reading the
// configuration leaves the externalIO_ and IOStatus_ properties alone.
bool ControlSession::ExternalIOConfig() {
    return genericQuery("ExternalIOConfig", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::ExternalIOConfig(c, &records_.ioConfig);
    });
}

// Works only inside a session and fills ioStatus, whereas GetExternalIO can also run without a
// session and fills outputs. The two sets of contact properties can therefore show answers of
// different age.
bool ControlSession::GetExternalIOStatus() {
    static constexpr const char* kName = "GetExternalIOStatus";
    reset();
    if (!ready(kName, false))
        return false;
    const int r = protocol::RunInSession(&engine_.context(), [&](HttpConnection* c, const char* l) {
        return protocol::ExternalIOStatusEx(c, l, true, &records_.ioStatus, 0, 0);
    });
    return r >= 0 || failWith(kName, r);
}

bool ControlSession::SetExternalIOStatus(int16_t type, int32_t status) {
    static constexpr const char* kName = "SetExternalIOStatus";
    reset();
    // The status must fit in one unsigned byte: 255 is accepted and 256 is refused. The check
    // comes before the session test, so its error takes precedence, and the type is passed on
    // unchecked.
    if (status < 0 || status > 255) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    if (!ready(kName, false))
        return false;
    const int r = protocol::RunInSession(&engine_.context(), [&](HttpConnection* c, const char* l) {
        return protocol::ExternalIOStatusEx(c, l, false, &records_.ioStatus, type, status);
    });
    return r >= 0 || failWith(kName, r);
}

// Last part of the three name methods. It does not clear the error slots itself, so each caller
// calls reset before its own checks. The key is the start of the entry to look for, with its
// equals sign, and lang must be 0 or 1.
bool ControlSession::nameQuery(std::string_view name, const char* command, const std::string& key,
                               int32_t lang, Text* out) {
    if (lang != 0 && lang != 1) {
        fail(name, tespvErrorSetting);
        return false;
    }
    std::string value;
    const int r = route(false, [&](HttpConnection* conn, const char* line) {
        return protocol::QueryName(conn, line, command, key, lang, &value);
    });
    if (!judge(name, r))
        return false;
    // An entry that is found empty, or that leaves value untouched, becomes a missing text rather
    // than an empty one. The caller's variable is written only here, after the result has been
    // accepted.
    if (out != nullptr)
        *out = value.empty() ? Text() : Text(value);
    return true;
}

// The type picks the key's letter: type 0 with id 3 looks for "i3=", type 1 for "o3=". The closing
// equals sign keeps "o1=" from being the beginning of "o12=". The id is not range-checked here.
bool ControlSession::ExternalIOCaption(int16_t type, int32_t id, int32_t lang, Text* name) {
    reset();
    if (type != 0 && type != 1) {
        fail("ExternalIOCaption", tespvErrorSetting);
        return false;
    }
    return nameQuery("ExternalIOCaption", "ExternalIOCaption",
                     // A char, not a one-letter string: GCC 12 at -O3 warns falsely
                     // (-Wrestrict) on a one-letter literal put before a temporary string.
                     (type == 0 ? 'i' : 'o') + std::to_string(id) + "=", lang, name);
}

// Camera 0 is refused here although genericQuery accepts it, because a name belongs to one
// particular camera. Camera 3 gives the key "camera_131=".
bool ControlSession::GetCameraName(int32_t camId, int32_t lang, Text* name) {
    reset();
    if (camId < 1 || camId > protocol::kCameraIds) {
        fail("GetCameraName", tespvErrorSetting);
        return false;
    }
    // The camera list numbers its cameras from 129.
    return nameQuery("GetCameraName", "GetCameraList",
                     "camera_" + std::to_string(camId + 128) + "=", lang, name);
}

// Presets keep their own numbers in the key, with no offset as for cameras: preset 5 looks for
// "position_5=". Ids run from 1 to kPresetIds.
bool ControlSession::GetPresetName(int32_t presetId, int32_t lang, Text* name) {
    reset();
    if (presetId < 1 || presetId > protocol::kPresetIds) {
        fail("GetPresetName", tespvErrorSetting);
        return false;
    }
    return nameQuery("GetPresetName", "GetPresetList", "position_" + std::to_string(presetId) + "=",
                     lang, name);
}

bool ControlSession::GetVideoInfo() {
    return genericQuery("GetVideoInfo", 0, false, [&](HttpConnection* c, const char* l) {
        return protocol::GetVideoInfo(c, l, &records_.video);
    });
}

bool ControlSession::GetCameraInfo(int32_t camId) {
    return genericQuery("GetCameraInfo", camId, false, [&](HttpConnection* c, const char* l) {
        return protocol::GetCameraInfo(c, l, camId, &records_.camera);
    });
}

bool ControlSession::GetSystemInfo() {
    return genericQuery("GetSystemInfo", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::GetSystemInfo(c, &records_.system);
    });
}

// The 0 and the null pointer mean that no single image size is wanted; GetCameraServerVideoInfo
// sends the same command with an id and an entry to fill.
bool ControlSession::GetCameraServerInfo() {
    return genericQuery("GetCameraServerInfo", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::GetCameraServerInfo(c, &records_.server, 0, nullptr);
    });
}

// The id is handed on without a check here. The entry starts out zeroed, so a field the command
// does not fill is returned as 0. Each out-pointer may be null on its own, and none is written
// unless judge accepts the result.
bool ControlSession::GetCameraServerVideoInfo(int32_t id, int32_t* width, int32_t* height,
                                              int32_t* quality) {
    static constexpr const char* kName = "GetCameraServerVideoInfo";
    reset();
    protocol::CameraServerInfo scratch{};  // the main record stays as it was
    protocol::ImageSizeEntry entry{};
    const int r = route(false, [&](HttpConnection* c, const char*) {
        return protocol::GetCameraServerInfo(c, &scratch, id, &entry);
    });
    if (!judge(kName, r))
        return false;
    if (width)
        *width = entry.width;
    if (height)
        *height = entry.height;
    if (quality)
        *quality = entry.quality;
    return true;
}

// The version is written straight into the fixed array of the record, and the size passed along is
// that array's 16 bytes, so changing the array's length needs no change here.
bool ControlSession::GetProtocolVersion() {
    return genericQuery("GetProtocolVersion", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::GetProtocolVersion(c, records_.protocolVersion,
                                            sizeof records_.protocolVersion);
    });
}

// Uses the same command as GetClientInfo but asks for the count alone, with client id 0 and no
// record to fill.
bool ControlSession::GetClientNumber() {
    return genericQuery("GetClientNumber", 0, false, [&](HttpConnection* c, const char*) {
        return protocol::GetClientList(c, &records_.clientCount, 0, nullptr);
    });
}

// The flag true switches genericQuery to the client range, so id 0 is refused. The count goes to a
// local and is dropped, which keeps clientCount as GetClientNumber last left it.
bool ControlSession::GetClientInfo(int32_t clientId) {
    return genericQuery("GetClientInfo", clientId, true, [&](HttpConnection* c, const char*) {
        int32_t count = 0;
        return protocol::GetClientList(c, &count, clientId, &records_.client);
    });
}

// ---------------------------------------------------------------------------- dispatch

namespace {

using namespace glue;
using S = ControlSession;
using R = ExtendedRecords;

// A text field up to its first NUL and at most its size; null when empty.
template <std::size_t N>
Variant fieldText(const char (&field)[N]) {
    const std::size_t n = strnlen(field, N);
    return n == 0 ? Variant::nullText() : Variant::fromText(std::string(field, n));
}

// Registers a read-only property: a getter is given and no setter. The getter fetches the records
// from the control at each read, so it shows the latest query's values without contacting the
// server. It holds get by copy because it outlives this call.
template <class Get>
void longProp(ControlTable& t, platform::DispId id, std::string name, Get get) {
    t.addProperty(MemberInfo::property(id, std::move(name), VarType::Int32), [get](CPLCtrlCtrl& c) {
        return Variant::fromInt32(static_cast<int32_t>(get(c.controlSession().records())));
    });
}

// As longProp, but the cast narrows to 16 bits, so a field registered through it must hold values
// that fit in an int16_t.
template <class Get>
void shortProp(ControlTable& t, platform::DispId id, std::string name, Get get) {
    t.addProperty(MemberInfo::property(id, std::move(name), VarType::Int16), [get](CPLCtrlCtrl& c) {
        return Variant::fromInt16(static_cast<int16_t>(get(c.controlSession().records())));
    });
}

// Here get already returns a Variant, made by fieldText, so there is no cast, and an empty field
// can come out as a null text.
template <class Get>
void textProp(ControlTable& t, platform::DispId id, std::string name, Get get) {
    t.addProperty(MemberInfo::property(id, std::move(name), VarType::Text),
                  [get](CPLCtrlCtrl& c) { return get(c.controlSession().records()); });
}

// These macros expect the table to be called t where they are used. The lambda captures nothing,
// so the expression can name only members of the record; properties that need a loop index call
// the functions directly.
#define LONG_PROP(id, name, expr) longProp(t, id, name, [](const R& r) { return r.expr; })
#define SHORT_PROP(id, name, expr) shortProp(t, id, name, [](const R& r) { return r.expr; })
#define TEXT_PROP(id, name, field) \
    textProp(t, id, name, [](const R& r) { return fieldText(r.field); })

// The three contact groups of an ExternalIoValues record: d, i and o, eight each, from first.
using ContactRecord = const protocol::ExternalIoValues& (*)(const R&);
// Takes 24 consecutive ids. Starting from 1301, the d group gets 1301 to 1308, i gets 1309 to 1316
// and o gets 1317 to 1324. The record is chosen by a function, so each read finds it in the
// control being asked.
void contactProps(ControlTable& t, platform::DispId first, const std::string& prefix,
                  ContactRecord values) {
    // The order of the rows fixes the ids, so exchanging two rows would silently give existing ids
    // another meaning.
    const struct {
        const char* letter;
        const int16_t (protocol::ExternalIoValues::*field)[8];
    } groups[] = {{"d", &protocol::ExternalIoValues::motion},
                  {"i", &protocol::ExternalIoValues::inputs},
                  {"o", &protocol::ExternalIoValues::outputs}};
    platform::DispId id = first;
    for (const auto& g : groups) {
        for (int k = 0; k < 8; k++, id++) {
            // The member pointer is copied out and captured by value, because the getter lives on
            // after the local groups array is gone. The index k counts from 0 while the names
            // count from 1, so k = 0 belongs to d1.
            const auto field = g.field;
            shortProp(t, id, prefix + g.letter + std::to_string(k + 1),
                      [values, field, k](const R& r) { return (values(r).*field)[k]; });
        }
    }
}

// Each block's ids follow the number of the method that fills it: GetExposure is 300 and its
// values start at 301, GetVideoInfo is 2000 and its values start at 2001. Callers may bind by
// number, so an existing id must not be reused or moved.
void addExtendedProperties(ControlTable& t) {
    // Camera abilities.
    LONG_PROP(101, "far_fixed_focus", cameraInfoEx.farFixedFocus);
    LONG_PROP(102, "dome_focus", cameraInfoEx.domeFocus);
    LONG_PROP(103, "one_shot_focus", cameraInfoEx.oneShotFocus);
    LONG_PROP(107, "manual_ex", cameraInfoEx.manualEx);
    LONG_PROP(109, "night_mode", cameraInfoEx.nightMode);
    LONG_PROP(110, "digital_zoom", cameraInfoEx.digitalZoom);
    LONG_PROP(111, "iris_min", cameraInfoEx.irisMin);
    LONG_PROP(112, "iris_max", cameraInfoEx.irisMax);
    LONG_PROP(113, "iris_res", cameraInfoEx.irisRes);
    LONG_PROP(114, "gain_min", cameraInfoEx.gainMin);
    LONG_PROP(115, "gain_max", cameraInfoEx.gainMax);
    LONG_PROP(116, "gain_res", cameraInfoEx.gainRes);
    LONG_PROP(117, "digital_zoom_boundary", cameraInfoEx.digitalZoomBoundary);
    for (int k = 0; k < 15; k++) {
        // Speeds 1 to 10 at 118 to 127, the slow-shutter boundary at 128, 11 to 15 after it.
        const platform::DispId id = k < 10 ? 118 + k : 129 + (k - 10);
        // Index 9 gives id 127 and shutter_speed_10; index 10 skips over 128 to 129, and index 14
        // ends at 133. The index has to be captured, so the macro cannot be used here.
        longProp(t, id, "shutter_speed_" + std::to_string(k + 1),
                 [k](const R& r) { return r.cameraInfoEx.shutterSpeed[k]; });
    }
    LONG_PROP(128, "slow_shutter_boundary", cameraInfoEx.slowShutterBoundary);
    // Exposure, noise reduction, maintenance counters.
    LONG_PROP(301, "iris", exposure.iris);
    LONG_PROP(302, "shutter", exposure.shutter);
    LONG_PROP(303, "gain", exposure.gain);
    // Shows what either noise-reduction method stored last, including the level asked for by a
    // SetNRLevel call that failed.
    SHORT_PROP(401, "nr_level", nrLevel);
    LONG_PROP(601, "camera_pd_time", totals.cameraPdTime);
    LONG_PROP(602, "platform_pd_time", totals.platformPdTime);
    LONG_PROP(603, "pan_count", totals.panCount);
    LONG_PROP(604, "tilt_count", totals.tiltCount);
    // Speeds.
    LONG_PROP(1001, "point_p_speed", speeds.pointP);
    LONG_PROP(1002, "point_p_min_speed", speeds.pointPMin);
    LONG_PROP(1003, "point_p_max_speed", speeds.pointPMax);
    LONG_PROP(1004, "direction_p_speed", speeds.directionP);
    LONG_PROP(1005, "direction_p_min_speed", speeds.directionPMin);
    LONG_PROP(1006, "direction_p_max_speed", speeds.directionPMax);
    LONG_PROP(1007, "point_t_speed", speeds.pointT);
    LONG_PROP(1008, "point_t_min_speed", speeds.pointTMin);
    LONG_PROP(1009, "point_t_max_speed", speeds.pointTMax);
    LONG_PROP(1010, "direction_t_speed", speeds.directionT);
    LONG_PROP(1011, "direction_t_min_speed", speeds.directionTMin);
    LONG_PROP(1012, "direction_t_max_speed", speeds.directionTMax);
    LONG_PROP(1013, "point_z_speed", speeds.pointZ);
    LONG_PROP(1014, "point_z_min_speed", speeds.pointZMin);
    LONG_PROP(1015, "point_z_max_speed", speeds.pointZMax);
    LONG_PROP(1016, "direction_z_speed", speeds.directionZ);
    LONG_PROP(1017, "direction_z_min_speed", speeds.directionZMin);
    LONG_PROP(1018, "direction_z_max_speed", speeds.directionZMax);
    LONG_PROP(1019, "allow_diagonal_move", speeds.allowDiagonalMove);
    // Panorama.
    LONG_PROP(1201, "pano_left", panorama.panoLeft);
    LONG_PROP(1202, "pano_top", panorama.panoTop);
    LONG_PROP(1203, "pano_width", panorama.panoWidth);
    LONG_PROP(1204, "pano_height", panorama.panoHeight);
    LONG_PROP(1205, "pano_image_width", panorama.imageWidth);
    LONG_PROP(1206, "pano_image_height", panorama.imageHeight);
    LONG_PROP(1207, "pano_image_quality", panorama.imageQuality);
    LONG_PROP(1208, "pano_image_size", panorama.imageSize);
    TEXT_PROP(1209, "pano_date_and_time", panorama.dateAndTime);
    LONG_PROP(1210, "pano_year", panorama.year);
    SHORT_PROP(1211, "pano_month", panorama.month);
    SHORT_PROP(1212, "pano_day_of_week", panorama.dayOfWeek);
    SHORT_PROP(1213, "pano_day", panorama.day);
    SHORT_PROP(1214, "pano_hour", panorama.hour);
    SHORT_PROP(1215, "pano_minute", panorama.minute);
    SHORT_PROP(1216, "pano_second", panorama.second);
    LONG_PROP(1217, "pano_time_zone", panorama.timeZone);
    // Contacts.
    contactProps(
        t, 1301, "externalIO_", [](const R& r) -> const auto& { return r.outputs; });
    LONG_PROP(1501, "IO_Input_Nums", ioConfig.inputCount);
    LONG_PROP(1502, "IO_Output_Nums", ioConfig.outputCount);
    LONG_PROP(1503, "support_motion_detection", ioConfig.motionDetection);
    // The three values before it take 1501 to 1503, so the contacts begin at 1504 and end at 1527.
    contactProps(
        t, 1504, "IOConfig_", [](const R& r) -> const auto& { return r.ioConfig.values; });
    // This set has no values ahead of it and runs from 1601 to 1624.
    contactProps(
        t, 1601, "IOStatus_", [](const R& r) -> const auto& { return r.ioStatus; });
    // Video.
    LONG_PROP(2001, "image_width", video.imageWidth);
    LONG_PROP(2002, "image_height", video.imageHeight);
    TEXT_PROP(2003, "compression_type", video.compressionType);
    SHORT_PROP(2004, "image_quality", video.imageQuality);
    SHORT_PROP(2005, "video_input", video.videoInput);
    SHORT_PROP(2006, "frame_rate", video.frameRate);
    // Camera.
    TEXT_PROP(2101, "camera_type", camera.typeText);
    LONG_PROP(2102, "camera_id", camera.cameraId);
    // Despite its name, this property shows the record's enabled field.
    LONG_PROP(2103, "camera_status", camera.enabled);
    LONG_PROP(2104, "pan_current_value", camera.pan);
    LONG_PROP(2105, "tilt_current_value", camera.tilt);
    LONG_PROP(2106, "zoom_current_value", camera.zoom);
    LONG_PROP(2107, "back_light", camera.backLight);
    LONG_PROP(2108, "pan_left_end", camera.panLeftEnd);
    LONG_PROP(2109, "pan_right_end", camera.panRightEnd);
    LONG_PROP(2110, "tilt_up_end", camera.tiltUpEnd);
    LONG_PROP(2111, "tilt_down_end", camera.tiltDownEnd);
    LONG_PROP(2112, "zoom_tele_end", camera.zoomTeleEnd);
    LONG_PROP(2113, "zoom_wide_end", camera.zoomWideEnd);
    LONG_PROP(2114, "pan_left_limit", camera.panLeftLimit);
    LONG_PROP(2115, "pan_right_limit", camera.panRightLimit);
    LONG_PROP(2116, "tilt_up_limit", camera.tiltUpLimit);
    LONG_PROP(2117, "tilt_down_limit", camera.tiltDownLimit);
    LONG_PROP(2118, "zoom_tele_limit", camera.zoomTeleLimit);
    LONG_PROP(2119, "zoom_wide_limit", camera.zoomWideLimit);
    LONG_PROP(2120, "view_left_boundary", camera.viewLeft);
    LONG_PROP(2121, "view_right_boundary", camera.viewRight);
    LONG_PROP(2122, "view_up_boundary", camera.viewUp);
    LONG_PROP(2123, "view_down_boundary", camera.viewDown);
    LONG_PROP(2124, "view_tele_boundary", camera.viewTele);
    LONG_PROP(2125, "view_wide_boundary", camera.viewWide);
    LONG_PROP(2126, "focus_mode", camera.focusMode);
    LONG_PROP(2127, "focus_value", camera.focusValue);
    LONG_PROP(2128, "white_balance", camera.whiteBalance);
    LONG_PROP(2129, "r_gain", camera.rGain);
    LONG_PROP(2130, "b_gain", camera.bGain);
    // System.
    TEXT_PROP(2201, "systemInfo_version", system.version);
    TEXT_PROP(2202, "applet_downloading", system.appletDownloading);
    TEXT_PROP(2203, "download_root", system.downloadRoot);
    TEXT_PROP(2204, "applet_location", system.appletLocation);
    TEXT_PROP(2205, "client_session_mode", system.clientSessionMode);
    LONG_PROP(2206, "connection_time_limit", system.connectionTimeLimit);
    LONG_PROP(2207, "number_of_active_clients", system.numberOfActiveClients);
    LONG_PROP(2208, "number_of_active_camera_servers", system.numberOfActiveCameraServers);
    LONG_PROP(2209, "total_number_of_clients", system.totalNumberOfClients);
    TEXT_PROP(2210, "camera_control_scheduling", system.cameraControlScheduling);
    TEXT_PROP(2211, "camera_start_time", system.startTime);
    TEXT_PROP(2212, "pnhttp_server_status", system.serverStatusText);
    // Camera server.
    TEXT_PROP(2301, "serverInfo_date_and_time", server.dateAndTime);
    TEXT_PROP(2302, "serverInfo_vc_host", server.vcHost);
    LONG_PROP(2303, "serverInfo_vc_port", server.vcPort);
    TEXT_PROP(2304, "serverInfo_cc_host", server.ccHost);
    LONG_PROP(2305, "serverInfo_cc_port", server.ccPort);
    TEXT_PROP(2306, "serverInfo_modelNumber", server.modelNumber);
    TEXT_PROP(2307, "serverInfo_firmVersion", server.firmVersion);
    LONG_PROP(2308, "number_of_available_cameras", server.numberOfAvailableCameras);
    LONG_PROP(2309, "video_sources", server.videoSources);
    LONG_PROP(2310, "number_of_image_sizes", server.numberOfImageSizes);
    // Protocol and clients.
    TEXT_PROP(2501, "protocol_version", protocolVersion);
    // This count and the one at 2701 come from different methods, GetClientNumber and
    // GetClientInfo, and are stored separately, so they can differ until both have been called
    // again.
    LONG_PROP(2601, "number_of_active_clients_gcn", clientCount);
    LONG_PROP(2701, "number_of_active_clients_gci", client.activeClients);
    TEXT_PROP(2702, "client_protocol", client.protocol);
    TEXT_PROP(2703, "client_connection_id", client.connectionId);
    TEXT_PROP(2704, "client_address", client.clientAddress);
    LONG_PROP(2705, "client_elapsed_time", client.elapsedTime);
    TEXT_PROP(2706, "client_frame_rate", client.frameRate);
    LONG_PROP(2707, "client_video_input", client.videoInput);
}

#undef LONG_PROP
#undef SHORT_PROP
#undef TEXT_PROP

}  // namespace

// Each entry ties an id and a name to a handler that unpacks its arguments by position. The
// parameter list and the a[...] indexes have to agree, so a parameter inserted in the middle
// shifts the indexes after it.
void addExtendedMembers(ControlTable& t) {
    method(t, 83, "OperateCamera21", VarType::Bool,
           {i32("cam_id"), i32("pan"), i32("tilt"), i32("zoom"), i32("bl"),
            i32("mode", "TespvFocusMode_t"), i32("focus")},
           [](S& s, Args& a) {
               return Variant::fromBool(
                   s.OperateCamera21(a[0].asInt32(), a[1].asInt32(), a[2].asInt32(), a[3].asInt32(),
                                     a[4].asInt32(), a[5].asInt32(), a[6].asInt32()));
           });
    method(t, 84, "OperateCameraEx", VarType::Bool,
           {i32("pan_tilt", "TespvOpPT_t"), i32("zoom", "TespvOpZoom_t"),
            i32("focus", "TespvOpFocus_t"), i32("focus_mode", "TespvFocusMode_t"),
            i32("shutter_speed", "TespvShutSpd_t"), i32("white_balance", "TespvWBSet_t"),
            i32("r_gain"), i32("b_gain"), i32("brightness"), i32("exposure")},
           [](S& s, Args& a) {
               // The ten arguments are collected in declaration order. The array size, the loop
               // limit and the parameter list must change together, since the call below relies on
               // their positions.
               int32_t v[10];
               for (int k = 0; k < 10; k++)
                   v[k] = a[static_cast<std::size_t>(k)].asInt32();
               return Variant::fromBool(
                   s.OperateCameraEx(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]));
           });
    boolMethod1(t, 100, "GetCameraInfoEx", "cam_id", &S::GetCameraInfoEx);
    boolMethod1(t, 300, "GetExposure", "cam_id", &S::GetExposure);
    boolMethod(t, 400, "GetNRLevel", &S::GetNRLevel);
    // The level travels both ways through one reference argument. When there is no target, or its
    // value cannot be converted to 16 bits, level stays 0 and the request is still made with 0.
    method(t, 500, "SetNRLevel", VarType::Bool, {out16("level")}, [](S& s, Args& a) {
        const Variant* target = a[0].refTarget();
        Variant given;
        int16_t level = 0;
        if (target != nullptr &&
            target->coerceTo(VarType::Int16, given) == platform::CoerceStatus::Ok)
            level = given.asInt16();
        const bool ok = s.SetNRLevel(&level);
        // Written back whether or not the call succeeded: after a failure level still holds the
        // number that was sent, after a success the one the server reported.
        setOut(a[0], Variant::fromInt16(level));
        return Variant::fromBool(ok);
    });
    boolMethod1(t, 600, "GetTotalValue", "cam_id", &S::GetTotalValue);
    boolMethod1(t, 700, "CameraReset", "cam_id", &S::CameraReset);
    boolMethod1(t, 800, "LenzReset", "cam_id", &S::LenzReset);
    boolMethod1(t, 900, "PlatformReset", "cam_id", &S::PlatformReset);
    method(t, 950, "SendQCCCommand", VarType::Bool,
           {text("qcc_cmd"), bytes("buffer"), i32("buf_length"), out32("real_length")},
           [](S& s, Args& a) {
               // The command text is taken from argument 0 first. The 1 given to copyMethod is the
               // position of the buffer, which the length and the returned length follow.
               const Text command = a[0].asText();
               return copyMethod(a, 1, [&](uint8_t* b, int32_t n, int32_t* real) {
                   return s.SendQCCCommand(command, b, n, real);
               });
           });
    // Returns the mode itself instead of a success flag, so the handler wraps a 16-bit number and
    // not a Bool.
    method(t, 960, "GetDayNightMode", VarType::Int16, {i32("cam_id")},
           [](S& s, Args& a) { return Variant::fromInt16(s.GetDayNightMode(a[0].asInt32())); });
    boolMethod1(t, 1000, "GetPTZSpeedInfo", "cam_id", &S::GetPTZSpeedInfo);
    method(t, 1100, "SetPTZSpeed", VarType::Bool,
           {i16("mode"), i32("pan"), i32("tilt"), i32("zoom")}, [](S& s, Args& a) {
               return Variant::fromBool(
                   s.SetPTZSpeed(a[0].asInt16(), a[1].asInt32(), a[2].asInt32(), a[3].asInt32()));
           });
    boolMethod1(t, 1200, "GetAllPanoramaInfo", "cam_id", &S::GetAllPanoramaInfo);
    boolMethod(t, 1300, "GetExternalIO", &S::GetExternalIO);
    method(t, 1400, "SetExternalIO", VarType::Bool, {i16("number"), i16("status")},
           [](S& s, Args& a) {
               return Variant::fromBool(s.SetExternalIO(a[0].asInt16(), a[1].asInt16()));
           });
    boolMethod(t, 1500, "ExternalIOConfig", &S::ExternalIOConfig);
    boolMethod(t, 1600, "GetExternalIOStatus", &S::GetExternalIOStatus);
    method(t, 1700, "SetExternalIOStatus", VarType::Bool, {i16("type"), i32("status")},
           [](S& s, Args& a) {
               return Variant::fromBool(s.SetExternalIOStatus(a[0].asInt16(), a[1].asInt32()));
           });
    // Name queries: the name comes back through the last argument.
    auto named = [](Args& a, std::size_t at, bool ok, const Text& name) {
        // After a failure the caller's argument is left alone. After a success without a name it
        // is set to a null text, so the caller can tell an unnamed entry from a failed query.
        if (ok)
            setOut(a[at], name ? Variant::fromText(*name) : Variant::nullText());
        return Variant::fromBool(ok);
    };
    // The handler holds named by copy, since it runs long after this function has returned. The 3
    // is the position of io_name; the two queries below have one argument fewer and use 2.
    method(t, 1799, "ExternalIOCaption", VarType::Bool,
           {i16("type"), i32("id"), i32("lang"), outText("io_name")}, [named](S& s, Args& a) {
               Text name;
               const bool ok =
                   s.ExternalIOCaption(a[0].asInt16(), a[1].asInt32(), a[2].asInt32(), &name);
               return named(a, 3, ok, name);
           });
    method(t, 1800, "GetCameraName", VarType::Bool,
           {i32("cam_id"), i32("lang"), outText("cam_name")}, [named](S& s, Args& a) {
               Text name;
               const bool ok = s.GetCameraName(a[0].asInt32(), a[1].asInt32(), &name);
               return named(a, 2, ok, name);
           });
    method(t, 1900, "GetPresetName", VarType::Bool,
           {i32("preset_id"), i32("lang"), outText("preset_name")}, [named](S& s, Args& a) {
               Text name;
               const bool ok = s.GetPresetName(a[0].asInt32(), a[1].asInt32(), &name);
               return named(a, 2, ok, name);
           });
    boolMethod(t, 2000, "GetVideoInfo", &S::GetVideoInfo);
    boolMethod1(t, 2100, "GetCameraInfo", "cam_id", &S::GetCameraInfo);
    boolMethod(t, 2200, "GetSystemInfo", &S::GetSystemInfo);
    boolMethod(t, 2300, "GetCameraServerInfo", &S::GetCameraServerInfo);
    method(
        t, 2400, "GetCameraServerVideoInfo", VarType::Bool,
        {i32("id"), out32("image_size_width"), out32("image_size_height"), out32("image_quality")},
        [](S& s, Args& a) {
            // The method always gets valid pointers to these locals. The caller's three arguments
            // are set only after a success, so a failed call cannot overwrite them with zeros.
            int32_t w = 0, h = 0, q = 0;
            const bool ok = s.GetCameraServerVideoInfo(a[0].asInt32(), &w, &h, &q);
            if (ok) {
                setOut(a[1], Variant::fromInt32(w));
                setOut(a[2], Variant::fromInt32(h));
                setOut(a[3], Variant::fromInt32(q));
            }
            return Variant::fromBool(ok);
        });
    boolMethod(t, 2500, "GetProtocolVersion", &S::GetProtocolVersion);
    boolMethod(t, 2600, "GetClientNumber", &S::GetClientNumber);
    // The argument is a client id, so it is checked from 1 upwards and not against the camera
    // range.
    boolMethod1(t, 2700, "GetClientInfo", "client_id", &S::GetClientInfo);
    addExtendedProperties(t);
}

}  // namespace tespview
