// Extended queries.
#include "protocol/ExtendedQueries.h"

#include <algorithm>
#include <cstring>

#include "protocol/CameraRecords.h"
#include "protocol/Exchange.h"

namespace tespview::protocol {

std::string ExternalIOOutputText(int16_t output, int16_t status) {
    std::string text = "o=";
    if (output > 1)
        text.append(static_cast<std::size_t>(output - 1), '-');
    return text + std::to_string(status);
}

std::string ExternalIOMaskText(int16_t kind, int32_t statusBits) {
    static const char* const names[] = {"&mmask=", "&imask=", "&omask="};
    if (kind < 0 || kind > 2)
        return {};
    std::string text = names[kind];
    for (int32_t c = 1; c <= statusBits && c <= 128; c <<= 1) {
        text += (statusBits & c) != 0 ? '1' : '0';
    }
    return text;
}

ProtocolResult GetCameraInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               CameraInfoEx* info) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        connectionText != nullptr
            ? CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetCameraInfoEx?%s&camera_id=%d",
                              connectionText, cameraId)
            : CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetCameraInfoEx?camera_id=%d",
                              cameraId);
    if (r != kResultOk)
        return r;
    if (info != nullptr)
        ParseCameraInfoEx(body.text(), body.length, *info);
    return kResultOk;
}

ProtocolResult GetPTZSpeedTable(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                PtzSpeedTable* table) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetPTZSpeedInfo?%s&camera_id=%d",
                        connectionText != nullptr ? connectionText : "", cameraId);
    if (r != kResultOk)
        return r;
    if (table != nullptr)
        ParsePtzSpeedTable(body.text(), body.length, *table);
    return kResultOk;
}

ProtocolResult GetPanoramaInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                 PanoramaInfoEx* info) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        connectionText != nullptr
            ? CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetPanoramaInfo?%s&camera_id=%d",
                              connectionText, cameraId)
            : CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetPanoramaInfo?camera_id=%d",
                              cameraId);
    if (r != kResultOk)
        return r;
    if (info != nullptr)
        ParsePanoramaInfoEx(body.text(), body.length, *info);
    return kResultOk;
}

ProtocolResult ExternalIO(HttpConnection* conn, bool query, ExternalIoValues* values,
                          int16_t output, int16_t status) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r = query
                                 ? CommandWithBody(conn, &reply, body, "/-pnhttp-01-/ExternalIO")
                                 : CommandWithBody(conn, &reply, body, "/-pnhttp-01-/ExternalIO?%s",
                                                   ExternalIOOutputText(output, status).c_str());
    if (r != kResultOk)
        return r;
    if (values != nullptr)
        ParseExternalIoValues(body.text(), body.length, *values);
    return kResultOk;
}

ProtocolResult ExternalIOConfig(HttpConnection* conn, IoConfigRecord* config) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/ExternalIOConfig");
    if (r != kResultOk)
        return r;
    if (config != nullptr)
        ParseIoConfig(body.text(), body.length, *config);
    return kResultOk;
}

ProtocolResult ExternalIOStatusEx(HttpConnection* conn, const char* connectionText, bool query,
                                  ExternalIoValues* values, int16_t kind, int32_t statusBits) {
    const char* text = connectionText != nullptr ? connectionText : "";
    HttpReply reply;
    ReplyBody body;
    ProtocolResult r;
    if (query) {
        r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/ExternalIOStatus?%s", text);
    } else {
        const std::string mask = ExternalIOMaskText(kind, statusBits);
        if (mask.empty())
            return kResultSetting;
        r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/ExternalIOStatus?%s%s", text,
                            mask.c_str());
    }
    if (r != kResultOk)
        return r;
    if (values != nullptr)
        ParseExternalIoValues(body.text(), body.length, *values);
    return kResultOk;
}

ProtocolResult GetSystemInfo(HttpConnection* conn, SystemInfo* info) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetSystemInfo");
    if (r != kResultOk)
        return r;
    if (info != nullptr)
        ParseSystemInfo(body.text(), body.length, *info);
    return kResultOk;
}

ProtocolResult GetCameraServerInfo(HttpConnection* conn, CameraServerInfo* info,
                                   int32_t entryNumber, ImageSizeEntry* entry) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetCameraServerInfo");
    if (r != kResultOk)
        return r;
    if (info != nullptr)
        ParseCameraServerInfo(body.text(), body.length, *info);
    if (entry == nullptr)
        return kResultOk;
    return ParseImageSizeEntry(body.text(), body.length, entryNumber, *entry);
}

ProtocolResult GetProtocolVersion(HttpConnection* conn, char* text, int32_t size) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetProtocolVersion");
    if (r != kResultOk)
        return r;
    if (text != nullptr && size > 0) {
        const int32_t count = std::min(body.length, size - 1);
        std::memcpy(text, body.text(), static_cast<std::size_t>(count));
        text[count] = '\0';
    }
    return kResultOk;
}

ProtocolResult GetClientList(HttpConnection* conn, int32_t* count, int32_t clientNumber,
                             ClientInfo* client) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r = CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetClientList");
    if (r != kResultOk)
        return r;
    return ParseClientList(body.text(), body.length, count, clientNumber, client);
}

ProtocolResult GetVideoInfo(HttpConnection* conn, const char* connectionText, VideoInfo* info) {
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        connectionText != nullptr
            ? CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetVideoInfo?%s", connectionText)
            : CommandWithBody(conn, &reply, body, "/-pnhttp-01-/GetVideoInfo");
    if (r != kResultOk)
        return r;
    if (info != nullptr)
        ParseVideoInfo(body.text(), body.length, *info);
    return kResultOk;
}

ProtocolResult GetDayNightMode(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               int16_t* mode) {
    if (mode == nullptr)
        return kResultFailed;
    HttpReply reply;
    ReplyBody body;
    const ProtocolResult r =
        connectionText != nullptr
            ? CommandWithBody(conn, &reply, body, "/-pnhttp-01-/NightMode?%s&camera_id=%d",
                              connectionText, cameraId)
            : CommandWithBody(conn, &reply, body, "/-pnhttp-01-/NightMode?camera_id=%d", cameraId);
    if (r != kResultOk)
        return r;
    *mode = static_cast<int16_t>(ParseDayNight(body.text(), body.length));
    return kResultOk;
}

}  // namespace tespview::protocol
