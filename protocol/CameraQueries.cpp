// Camera, preset, contact, panorama, speed, night-mode, infrared and server-model queries.
#include "protocol/CameraQueries.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextConversion.h"
#include "protocol/Exchange.h"
#include "protocol/Query.h"
#include "protocol/ReplyLines.h"
#include "tespview/types.h"

namespace tespview::protocol {

namespace {

// The search is limited to this line; the body goes on behind it, and a word on a later line must
// not count.
bool lineContains(const char* line, std::string_view word) {
    return std::string_view(line, LineLength(line)).find(word) != std::string_view::npos;
}

// Send, header, 401 refused, server result, body: the reply handling of NightMode and IrLight.
ProtocolResult checkedExchange(HttpConnection* conn, const std::string& path, ReplyBody& body) {
    if (SendPath(conn, "%s", path.c_str()) != kResultOk)
        return kResultFailed;
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    // Tested ahead of the server result. The body of a 401 is not read, so the connection is
    // closed here instead of being kept with the rest of that reply.
    if (reply.status == 401) {
        httpClose(conn);
        return kResultNeedAuth;
    }
    if (const ProtocolResult r = CheckServerStatus(conn, reply.serverStatus); r != kResultOk) {
        return r;
    }
    return ReadBody(conn, reply, body);
}

// The night mode a reply reports: 1 "ON", 2 "auto", else 0; *present tells whether it said.
int32_t reportedNightMode(ReplyBody& body, bool* present) {
    // The words are matched by case. "OFF" contains neither of them and ends as 0, which is also
    // the result for a missing line, so a caller that must tell the two apart needs *present.
    const char* line = FindLine(body.text(), body.length, "night_mode=");
    *present = line != nullptr;
    if (line == nullptr)
        return 0;
    if (lineContains(line, "ON"))
        return 1;
    if (lineContains(line, "auto"))
        return 2;
    return 0;
}

ProtocolResult priorityRequest(SessionContext* ctx, const std::string& line, int32_t priority) {
    HttpReply reply;
    ReplyBody body;
    return SessionExchange(&ctx->commandConn, &reply, body, "/-pnhttp-01-/Priority?%s&priority=%d",
                           line.c_str(), priority);
}

std::string nightModePath(const std::string& line, int32_t cameraId, const char* suffix) {
    return "/-pnhttp-01-/NightMode?" + line + "&camera_id=" + std::to_string(cameraId) + suffix;
}

}  // namespace

// Rebuilds the camera table: all slots are cleared, then each "camera_" line marks the slot of its
// id, so camera 3 sets cameraPresent[2]. cameraCount counts accepted lines, so an id listed twice
// marks one slot but counts twice.
void ParseCameraList(char* body, int32_t length, SessionContext& ctx) {
    ctx.cameraCount = 0;
    std::memset(ctx.cameraPresent, 0, sizeof ctx.cameraPresent);
    char* const end = body + length;
    char* from = body;
    while (from < end) {
        char* line = FindLine(from, static_cast<int32_t>(end - from), "camera_");
        if (line == nullptr)
            break;
        // Go on after this line, so that a value which itself reads "camera_..." is not taken
        // for a line once the key is cut off.
        from = line + LineLength(line);
        // The mask leaves 0 to 127, never a negative number. Then 0 and ids above kCameraIds are
        // skipped, which keeps the index inside the table.
        const int32_t id = ValueAfter(line, '_') & 0x7F;
        if (id >= 1 && id <= kCameraIds) {
            ctx.cameraPresent[id - 1] = 1;
            ++ctx.cameraCount;
        }
    }
}

// Cuts the body into blocks, each from one "position_" to the next or to the end, and looks for
// keys only inside the block. Without that end, a preset lacking "zoom=" would pick up the zoom of
// the next one. Clearing the table first leaves flags 0 in slots the reply does not name, and
// SelectPreset refuses those.
void ParsePresetList(char* body, int32_t length, SessionContext& ctx) {
    ctx.presetCount = 0;
    std::memset(ctx.presets, 0, sizeof ctx.presets);
    static constexpr std::string_view kBlock = "position_";
    const std::string_view text(body, static_cast<std::size_t>(length));
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find(kBlock); at != std::string_view::npos;
         at = text.find(kBlock, at + 1)) {
        starts.push_back(at);
    }
    for (std::size_t b = 0; b < starts.size(); ++b) {
        char* block = body + starts[b];
        const std::size_t blockEnd = b + 1 < starts.size() ? starts[b + 1] : text.size();
        const auto blockLength = static_cast<int32_t>(blockEnd - starts[b]);
        // Counted before the number is checked, so presetCount includes blocks whose number has no
        // slot.
        ++ctx.presetCount;
        const int32_t n = ValueAfter(block, '_') & 0x7F;
        if (n < 1 || n > kPresetIds)
            continue;
        PresetEntry& entry = ctx.presets[n - 1];
        // When a number occurs twice, the later block alone decides the flags. Unflagged fields
        // may still hold values from the earlier one.
        entry.flags = 0;
        // The flag records that the key was there, which keeps "pan=0" apart from no pan line.
        // OperateCameraParameters later sends just the flagged fields.
        auto read = [&](const char* key, int32_t& field, uint32_t flag) {
            if (char* line = FindLine(block, blockLength, key)) {
                field = ValueAfter(line, '=');
                entry.flags |= flag;
            }
        };
        read("camera_id=", entry.cameraId, kPresetCameraId);
        read("pan=", entry.pan, kPresetPan);
        read("tilt=", entry.tilt, kPresetTilt);
        read("zoom=", entry.zoom, kPresetZoom);
        if (const char* line = FindLine(block, blockLength, "back_light=")) {
            // 13 is the length of "back_light=ON", so this is a prefix test. "back_light=OFF"
            // gives 0 but still sets the flag, and selecting the preset then sends
            // "&back_light=off".
            entry.backLight = std::strncmp(line, "back_light=ON", 13) == 0 ? 1 : 0;
            entry.flags |= kPresetBackLight;
        }
        entry.focusMode = ParseFocusMode(block, blockLength);
        if (entry.focusMode != tespvNoop)
            entry.flags |= kPresetFocusMode;
        read("focus_value=", entry.focusValue, kPresetFocusValue);
    }
}

ProtocolResult GetCameraList(SessionContext* ctx) {
    return SessionQuery(ctx, "GetCameraList", [ctx](ReplyBody& body) {
        ParseCameraList(body.text(), body.length, *ctx);
        return kResultOk;
    });
}

ProtocolResult GetPresetList(SessionContext* ctx) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    return QueryBody(
        &ctx->commandConn,
        [ctx](ReplyBody& body) {
            ParsePresetList(body.text(), body.length, *ctx);
            return kResultOk;
        },
        "/-pnhttp-01-/GetPresetList?%s", line->c_str());
}

ProtocolResult ExternalIOStatus(SessionContext* ctx, IoStatusSet* contacts) {
    return SessionQuery(ctx, "ExternalIOStatus", ReadInto<ParseIoStatus>(contacts),
                        "&imask=00&omask=00");
}

ProtocolResult GetCameraInfo(SessionContext* ctx, CameraInfo* info) {
    return SessionQuery(ctx, "GetCameraInfo", [info](ReplyBody& body) {
        // The reader returns the camera id from the reply instead of kResultOk, also when info is
        // null, so success is not one fixed value here.
        const int32_t cameraId = IntValue(body.text(), body.length, "camera_id=");
        if (info != nullptr)
            ParseCameraInfo(body.text(), body.length, *info);
        return cameraId;
    });
}

ProtocolResult GetCameraInfo(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                             CameraInfo* info) {
    return CameraQuery(conn, connectionText, "GetCameraInfo", cameraId,
                       ReadInto<ParseCameraInfo>(info));
}

ProtocolResult GetCameraInfo(SessionContext* ctx, int32_t cameraId, CameraInfo* info) {
    if (ctx == nullptr)
        return kResultFailed;
    // A missing connection id is no error in this overload; null is passed on instead. line owns
    // the text behind c_str() and has to live through the call.
    const std::optional<std::string> line = ctx->connectionId.get();
    return GetCameraInfo(&ctx->commandConn, line ? line->c_str() : nullptr, cameraId, info);
}

ProtocolResult GetPanoramaInfo(SessionContext* ctx, int32_t cameraId, PanoramaInfo* info) {
    return SessionQuery(
        ctx, "GetPanoramaInfo",
        [cameraId, info](ReplyBody& body) {
            if (info != nullptr) {
                // The parser is not told which camera was asked for, so the id is stored from the
                // request.
                info->cameraId = cameraId;
                ParsePanoramaInfo(body.text(), body.length, *info);
            }
            return kResultOk;
        },
        "&camera_id=%d", cameraId);
}

ProtocolResult GetPTZSpeedInfo(SessionContext* ctx, int32_t cameraId, PtzSpeedInfo* info) {
    return SessionQuery(ctx, "GetPTZSpeedInfo", ReadInto<ParsePtzSpeedInfo>(info), "&camera_id=%d",
                        cameraId);
}

// Mode -1 only asks; 0, 1 and 2 set OFF, ON and auto. The result is the mode the server reports,
// or a failure code. A setting the reply does not confirm is tried once more at priority 0, but
// only on the two server types tested below.
ProtocolResult NightMode(SessionContext* ctx, int32_t cameraId, int32_t mode) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    HttpConnection* conn = &ctx->commandConn;
    std::string path;
    if (mode == -1) {
        path = nightModePath(*line, cameraId, "");
    } else {
        static const char* const words[] = {"OFF", "ON", "auto"};
        const char* word = mode >= 0 && mode <= 2 ? words[mode] : "";
        path = nightModePath(*line, cameraId, (std::string("&night_mode=") + word).c_str());
    }
    ReplyBody body;
    if (const ProtocolResult r = checkedExchange(conn, path, body); r != kResultOk)
        return r;
    bool present = false;
    const int32_t reported = reportedNightMode(body, &present);
    // present matters when setting 0: a reply without the line also reads as 0 and would pass for
    // a confirmed OFF. A query returns that 0 as it is.
    if (mode == -1 || (present && reported == mode))
        return reported;

    // The setting did not take: some servers take it only at priority 0.
    char version[64];
    const ProtocolResult type = GetServerType(ctx, version, sizeof version);
    if (type < 0)
        return kResultFailed;
    // With a granted priority below 1 there is nothing to lower, so a retry would gain nothing.
    if ((type != kServerQX550 && type != kServerQX550R) || grantedPriority.load() < 1) {
        return kResultServer;
    }
    if (const ProtocolResult r = priorityRequest(ctx, *line, 0); r != kResultOk)
        return r;
    ReplyBody retry;
    // The retry sends the number, not the word: auto goes out first as "&night_mode=auto" and here
    // as "&night_mode=2".
    const std::string numeric = "&night_mode=" + std::to_string(mode);
    if (const ProtocolResult r =
            checkedExchange(conn, nightModePath(*line, cameraId, numeric.c_str()), retry);
        r != kResultOk) {
        return r;
    }
    const int32_t retried = reportedNightMode(retry, &present);
    // Puts the granted priority back before returning. If that fails, its result replaces the
    // mode. The retried mode is returned without being compared with the requested one, so a
    // caller sees a refused setting only by comparing.
    if (const ProtocolResult r = priorityRequest(ctx, *line, grantedPriority.load());
        r != kResultOk) {
        return r;
    }
    return retried;
}

ProtocolResult IrLight(SessionContext* ctx, int32_t irId, int32_t setting) {
    const std::optional<std::string> line = SessionLine(ctx);
    if (!line)
        return kResultFailed;
    std::string path = "/-pnhttp-01-/IrLight?" + *line + "&ir_id=" + std::to_string(irId);
    if (setting != -1)
        path += "&s=" + std::to_string(setting);
    ReplyBody body;
    if (const ProtocolResult r = checkedExchange(&ctx->commandConn, path, body); r != kResultOk) {
        return r;
    }
    const char* status = FindLine(body.text(), body.length, "status=");
    // Unlike a NightMode query, a reply without the line is a failure here; it would otherwise
    // read as the light being off.
    if (status == nullptr)
        return kResultServer;
    return lineContains(status, "ON") ? 1 : 0;
}

ProtocolResult GetServerType(SessionContext* ctx, char* version, int32_t versionLength) {
    if (ctx == nullptr)
        return kResultFailed;
    HttpConnection* conn = &ctx->commandConn;
    if (SendPath(conn, "/-pnhttp-01-/GetSystemInfo") != kResultOk)
        return kResultFailed;
    HttpReply reply;
    if (ReadHeader(conn, &reply) != kResultOk)
        return kResultFailed;
    ReplyBody body;
    if (ReadBody(conn, reply, body) != kResultOk)
        return kResultFailed;
    const char* line = FindLine(body.text(), body.length, "version=");
    // version is not written on this path or on the failures above, so its content counts only
    // after a version line was found.
    if (line == nullptr)
        return kServerUnknown;
    const char* value = line + std::strlen("version=");
    const std::string text(value, LineLength(value));
    if (version != nullptr && versionLength > 0) {
        // One byte is kept for the terminator: a versionLength of 64 leaves at most 63 bytes of
        // text. The server type below is taken from the full text, so a short buffer does not
        // change it.
        const std::string_view kept =
            platform::utf8CutBytes(text, static_cast<std::size_t>(versionLength) - 1);
        std::memcpy(version, kept.data(), kept.size());
        version[kept.size()] = '\0';
    }
    return ServerTypeOfVersion(text.c_str());
}

}  // namespace tespview::protocol
