// Camera operation commands.
#include "protocol/CameraOperations.h"

#include <algorithm>
#include <cstring>

#include "protocol/Exchange.h"
#include "protocol/Query.h"
#include "protocol/ReplyLines.h"

namespace tespview::protocol {

namespace {

// Uses the code as index into the table. N comes from the array type, so the bound follows the
// table when an entry is added. A negative code, or one at or past N, gives nullptr; that includes
// kNoOperation, so callers have to tell "left out" from "out of range" themselves.
template <std::size_t N>
const char* pick(const char* const (&texts)[N], int32_t code) {
    return code >= 0 && static_cast<std::size_t>(code) < N ? texts[code] : nullptr;
}

// In these tables the position is the code that callers pass, so reordering entries changes what
// existing calls send. Code 5 here gives "&p=up_left"; code 9 is refused, because the last index
// is 8.
const char* const kPanTilt[] = {"&p=stop",     "&p=left",      "&p=right",
                                "&p=up",       "&p=down",      "&p=up_left",
                                "&p=up_right", "&p=down_left", "&p=down_right"};
const char* const kZoom[] = {"&z=stop", "&z=tele", "&z=wide"};
const char* const kFocus[] = {"&f=stop", "&f=near", "&f=far"};
const char* const kFocusModeParameter[] = {"&m=auto", "&m=manual", "&m=far_fix", "&m=dome",
                                           "&m=one_shot"};
const char* const kShutter[] = {"&s=auto", "&s=60", "&s=100"};
const char* const kWhiteBalance[] = {
    "&w=auto",   "&w=lock",    "&w=fluorescent_l", "&w=fluorescent_h", "&w=mercury",
    "&w=sodium", "&w=halogen", "&w=one_shot",      "&w=manual",        "&w=highspeed_adjust"};
const char* const kExposure[] = {"&e=auto", "&e=lock"};
// Bare words, because OperateCameraParameters puts its own key in front. The order has to match
// kFocusModeParameter, so that one focus mode code means the same in both commands.
const char* const kFocusModeWord[] = {"auto", "manual", "far_fix", "dome", "one_shot"};
const char* const kBackLightLevel[] = {"b=288", "b=432", "b=576", "b=720"};

bool inGainRange(int32_t value) {
    return value >= 0 && value <= 1023;
}

// A command name: letters, digits, '_' and '-' only.
bool isCommandName(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        const bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') ||
                        (*c >= '0' && *c <= '9') || *c == '_' || *c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// A text that stays one query value: no blanks, control characters, '&' or '#'.
bool isQueryValue(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the <= 0x20 test.
        // The cast keeps such bytes at 128 to 255, so they pass.
        const auto b = static_cast<unsigned char>(*c);
        if (b <= 0x20 || b == 0x7F || b == '&' || b == '#')
            return false;
    }
    return true;
}

}  // namespace

// A field without its flag is ignored, whatever it holds. With only kPresetPan and kPresetTilt
// set, pan 10 and tilt -5 give "&pan=10&tilt=-5"; no flags give an empty text and kResultOk. After
// a refusal, parameters still holds the part built so far, which OperateCamera does not send.
ProtocolResult OperateCameraParameters(const PresetEntry& entry, std::string& parameters) {
    parameters.clear();
    if (entry.flags & kPresetCameraId)
        parameters += "&camera_id=" + std::to_string(entry.cameraId);
    if (entry.flags & kPresetPan)
        parameters += "&pan=" + std::to_string(entry.pan);
    if (entry.flags & kPresetTilt)
        parameters += "&tilt=" + std::to_string(entry.tilt);
    if (entry.flags & kPresetZoom)
        parameters += "&zoom=" + std::to_string(entry.zoom);
    if (entry.flags & kPresetBackLight) {
        parameters += entry.backLight != 0 ? "&back_light=on" : "&back_light=off";
    }
    if (entry.flags & kPresetFocusMode) {
        const char* word = pick(kFocusModeWord, entry.focusMode);
        if (word == nullptr)
            return kResultSetting;
        parameters += std::string("&focus_mode=") + word;
    }
    if (entry.flags & kPresetFocusValue) {
        parameters += "&focus_value=" + std::to_string(entry.focusValue);
    }
    return kResultOk;
}

ProtocolResult OperateCameraExParameter(int32_t panTilt, int32_t zoom, int32_t focus,
                                        int32_t focusMode, int32_t shutter, int32_t whiteBalance,
                                        int32_t redGain, int32_t blueGain, int32_t brightness,
                                        int32_t exposure, std::string& parameter) {
    parameter.clear();
    int32_t pieces = 0;
    // Returns true to go on. kNoOperation has to be tested before text, because pick gives nullptr
    // for it too and an argument left out would otherwise be refused.
    auto add = [&](int32_t code, const char* text) {
        if (code == kNoOperation)
            return true;
        if (text == nullptr)
            return false;
        parameter += text;
        ++pieces;
        return true;
    };
    const struct {
        int32_t code;
        const char* text;
    } coded[] = {
        {panTilt, pick(kPanTilt, panTilt)}, {zoom, pick(kZoom, zoom)},
        {focus, pick(kFocus, focus)},       {focusMode, pick(kFocusModeParameter, focusMode)},
        {shutter, pick(kShutter, shutter)}, {whiteBalance, pick(kWhiteBalance, whiteBalance)},
    };
    for (const auto& c : coded) {
        if (!add(c.code, c.text))
            return kResultSetting;
    }
    // Both gains travel in one value, so one alone is refused: the other is still kNoOperation,
    // which lies outside 0 to 1023. Red 300 and blue 512 give "&r=300-512" and count as one
    // operation.
    if (redGain != kNoOperation || blueGain != kNoOperation) {
        if (!inGainRange(redGain) || !inGainRange(blueGain))
            return kResultSetting;
        parameter += "&r=" + std::to_string(redGain) + "-" + std::to_string(blueGain);
        ++pieces;
    }
    if (brightness != kNoOperation) {
        if (!inGainRange(brightness))
            return kResultSetting;
        parameter += "&b=" + std::to_string(brightness);
        ++pieces;
    }
    if (!add(exposure, pick(kExposure, exposure)))
        return kResultSetting;
    // Counting goes on past the first operation so that a second one is noticed here. Pan/tilt 1
    // with zoom 1 counts 2 and gives kResultSetting, with both texts left in parameter; pan/tilt 1
    // alone gives 1.
    return pieces > 1 ? kResultSetting : pieces;
}

ProtocolResult OperateCamera(SessionContext* ctx, const PresetEntry* entry) {
    if (entry == nullptr)
        return kResultFailed;
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    std::string parameters;
    if (OperateCameraParameters(*entry, parameters) != kResultOk)
        return kResultSetting;
    return QueryBody(&ctx->commandConn, kIgnoreBody, "/-pnhttp-01-/OperateCamera?%s%s",
                     line->c_str(), parameters.c_str());
}

ProtocolResult SelectPreset(SessionContext* ctx, int32_t presetId) {
    if (ctx == nullptr || !ctx->connectionId.present())
        return kResultFailed;
    // The range test comes first because the id is then used as an index: preset 20 is slot 19. A
    // slot without flags holds nothing to send and would make a request with no camera parameters.
    if (presetId < 1 || presetId > kPresetIds || ctx->presets[presetId - 1].flags == 0) {
        return kResultSetting;
    }
    const PresetEntry entry = ctx->presets[presetId - 1];
    return OperateCamera(ctx, &entry);
}

ProtocolResult OperateCameraOnScreen(SessionContext* ctx, int32_t pan, int32_t tilt) {
    return SessionQuery(ctx, "OperateCameraOnScreen", kIgnoreBody, "&pan=%d&tilt=%d", pan, tilt);
}

ProtocolResult OperateCameraEx(SessionContext* ctx, int32_t panTilt, int32_t zoom, int32_t focus,
                               int32_t focusMode, int32_t shutter, int32_t whiteBalance,
                               int32_t redGain, int32_t blueGain, int32_t brightness,
                               int32_t exposure) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    std::string parameter;
    const ProtocolResult pieces =
        OperateCameraExParameter(panTilt, zoom, focus, focusMode, shutter, whiteBalance, redGain,
                                 blueGain, brightness, exposure, parameter);
    // Covers both outcomes that send nothing: 0 when no operation was given, negative when the
    // arguments were refused. A positive count can only be 1, and the result of the request takes
    // its place.
    if (pieces <= 0)
        return pieces;  // nothing to send, or refused
    return QueryBody(&ctx->commandConn, kIgnoreBody, "/-pnhttp-01-/OperateCameraEx?%s%s",
                     line->c_str(), parameter.c_str());
}

ProtocolResult BackLightEx(SessionContext* ctx, int32_t level) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    const char* text = pick(kBackLightLevel, level);
    if (text == nullptr)
        return kResultSetting;
    HttpReply reply;
    ReplyBody body;
    return SessionExchange(&ctx->commandConn, &reply, body, "/-pnhttp-01-/OperateCameraEx?%s&%s",
                           line->c_str(), text);
}

ProtocolResult SetPanTiltSpeed(SessionContext* ctx, int32_t panSpeed, int32_t tiltSpeed) {
    return SessionQuery(ctx, "SetPTZSpeed", kIgnoreBody, "&mode=direction&p=%d&t=%d", panSpeed,
                        tiltSpeed);
}

ProtocolResult SetZoomSpeed(SessionContext* ctx, int32_t zoomSpeed) {
    return SessionQuery(ctx, "SetPTZSpeed", kIgnoreBody, "&mode=direction&z=%d", zoomSpeed);
}

ProtocolResult SetPTZSpeed(HttpConnection* conn, const char* connectionText, int16_t mode,
                           int32_t panSpeed, int32_t tiltSpeed, int32_t zoomSpeed) {
    if (mode != 1 && mode != 2)
        return kResultSetting;
    // Speeds are appended as given, without a range check. Mode 2 with pan speed 5 and the others
    // left out gives "&mode=direction&p=5". A speed of 0 is sent, since only kNoOperation leaves
    // one out.
    std::string parameters = mode == 1 ? "&mode=point" : "&mode=direction";
    if (panSpeed != kNoOperation)
        parameters += "&p=" + std::to_string(panSpeed);
    if (tiltSpeed != kNoOperation)
        parameters += "&t=" + std::to_string(tiltSpeed);
    if (zoomSpeed != kNoOperation)
        parameters += "&z=" + std::to_string(zoomSpeed);
    return QueryBody(conn, kIgnoreBody, "/-pnhttp-01-/SetPTZSpeed?%s%s",
                     connectionText != nullptr ? connectionText : "", parameters.c_str());
}

ProtocolResult ExposureAuto(SessionContext* ctx, int32_t cameraId) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    return QueryBody(&ctx->commandConn, kIgnoreBody,
                     "/-pnhttp-01-/Exposure?%s&camera_id=%d&i=auto&s=auto&g=auto", line->c_str(),
                     cameraId);
}

ProtocolResult ExposureManual(SessionContext* ctx, int32_t cameraId, int32_t iris, int32_t shutter,
                              int32_t gain) {
    // Iris 0, shutter 0 and gain 0 give the same three settings as ExposureAuto. The strings made
    // here are temporaries that live until the whole return expression is evaluated, so their
    // c_str() pointers stay valid during the call.
    auto value = [](int32_t v) { return v != 0 ? std::to_string(v) : std::string("auto"); };
    return SessionQuery(ctx, "Exposure", kIgnoreBody, "&camera_id=%d&i=%s&s=%s&g=%s", cameraId,
                        value(iris).c_str(), value(shutter).c_str(), value(gain).c_str());
}

ProtocolResult GetExposure(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                           ExposureValues* values) {
    return QueryBody(conn, ReadInto<ParseExposureValues>(values),
                     "/-pnhttp-01-/Exposure?%s&camera_id=%d",
                     connectionText != nullptr ? connectionText : "", cameraId);
}

ProtocolResult NRLevel(HttpConnection* conn, bool query, int16_t* level) {
    if (level == nullptr)
        return kResultFailed;
    // Reads the reply to either request. When setting, *level is passed as an argument before the
    // reply overwrites it, so the caller gets back what the server reports, which may differ from
    // what was asked.
    const auto read = [level](ReplyBody& body) {
        *level = static_cast<int16_t>(IntValue(body.text(), body.length, "nr_level="));
        return kResultOk;
    };
    return query ? QueryBody(conn, read, "/-pnhttp-01-/NRLevel")
                 : QueryBody(conn, read, "/-pnhttp-01-/NRLevel?nr_level=%d", *level);
}

ProtocolResult GetTotalValue(HttpConnection* conn, int32_t cameraId, TotalValues* values) {
    return QueryBody(conn, ReadInto<ParseTotalValues>(values),
                     "/-pnhttp-01-/GetTotalValue?camera_id=%d&item=all", cameraId);
}

ProtocolResult CameraCommand(HttpConnection* conn, const char* name, int32_t cameraId) {
    // The null test has to come first, because isCommandName reads the first character at once.
    if (name == nullptr || !isCommandName(name))
        return kResultSetting;
    return QueryBody(conn, kIgnoreBody, "/-pnhttp-01-/%s?camera_id=%d", name, cameraId);
}

ProtocolResult ServiceToolCommand(HttpConnection* conn, const char* text, uint8_t* buffer,
                                  int32_t bufferLength, int32_t* realLength) {
    // An empty text passes and sends "Command=FF3030EF". The text goes in as an argument and not
    // as part of the format, so a '%' in it is not read as a conversion.
    if (text == nullptr || !isQueryValue(text))
        return kResultSetting;
    HttpReply reply;
    const ProtocolResult r =
        SendCommand(conn, &reply, "/service-tool/-camera-?Command=FF3030%sEF", text);
    if (r != kResultOk)
        return r;
    // Cleared once the command has succeeded, so an empty or unreadable body leaves 0. When
    // SendCommand fails, *realLength keeps its old value.
    if (realLength != nullptr)
        *realLength = 0;
    if (reply.contentLength == 0)
        return kResultOk;
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultFailed;
    // A negative bufferLength becomes 0, and the copy ends with the body: for a 40 byte reply,
    // room for 16 copies 16 and room for 100 copies 40. A null buffer copies nothing and reports
    // 0, not the length of the reply.
    const int32_t count = buffer == nullptr ? 0 : std::clamp(bufferLength, 0, body.length);
    if (count > 0)
        std::memcpy(buffer, body.text(), static_cast<std::size_t>(count));
    if (realLength != nullptr)
        *realLength = count;
    return kResultOk;
}

}  // namespace tespview::protocol
