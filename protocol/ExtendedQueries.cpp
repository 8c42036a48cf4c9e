// Extended queries.
#include "protocol/ExtendedQueries.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/TextConversion.h"

#include "protocol/CameraRecords.h"
#include "protocol/Exchange.h"
#include "protocol/Query.h"

namespace tespview::protocol {

namespace {

// The value of the first line of text that starts with key, at most kMaxNameCharacters.
std::optional<std::string> lineValue(std::string_view text, std::string_view key) {
    // Walks the text line by line. With "id=1\r\nname=Hall" and key "name=", the lines tried are
    // "id=1", an empty one between \r and \n, and "name=Hall", which yields "Hall". Either break
    // character ends a line, so CR, LF and CRLF all work.
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        // The line is cut out before the comparison, so a key cannot match across a line break,
        // and the length subtracted below cannot go under zero.
        if (text.substr(at, end - at).starts_with(key)) {
            const std::string_view value = text.substr(at + key.size(), end - at - key.size());
            return std::string(platform::utf8Cut(value, kMaxNameCharacters));
        }
        at = end + 1;
    }
    // No line has the key. A line with the key but nothing after it gives an empty string instead,
    // so callers can tell the two apart.
    return std::nullopt;
}

}  // namespace

ProtocolResult QueryName(HttpConnection* conn, const char* connectionText, const char* command,
                         const std::string& key, int32_t lang, std::string* name) {
    // Only 0 (English, ASCII) and 1 (Japanese, Unicode) have a query text and a decoding below;
    // any other value is refused before anything is sent.
    if (lang != 0 && lang != 1)
        return kResultSetting;
    // The '&' is added only behind a connection text, so a query outside a session starts directly
    // with "language=".
    std::string query = connectionText != nullptr ? std::string(connectionText) + "&" : "";
    query += lang == 0 ? "language=english&character_set=ascii"
                       : "language=japanese&character_set=unicode";
    return QueryBody(
        conn,
        [&](ReplyBody& body) {
            const auto length = static_cast<std::size_t>(body.length);
            // The Unicode reply is big-endian UTF-16, whose ASCII letters carry a zero byte each.
            // It has to become UTF-8 before the search, or the key would not match. The length is
            // given in bytes in both cases.
            const std::string text =
                lang == 0 ? std::string(body.text(), length)
                          : platform::utf16BeToUtf8(reinterpret_cast<const uint8_t*>(body.text()),
                                                    length);
            std::optional<std::string> value = lineValue(text, key);
            // A reply without the key is a setting error, even when the caller passed no name, and
            // *name keeps its old content.
            if (!value)
                return kResultSetting;
            if (name != nullptr)
                *name = std::move(*value);
            return kResultOk;
        },
        "/-pnhttp-01-/%s?%s", command, query.c_str());
}

std::string ExternalIOOutputText(int16_t output, int16_t status) {
    std::string text = "o=";
    // Each output before the wanted one gets a '-' as placeholder: output 3 with status 1 gives
    // "o=--1", output 1 gives "o=1". The test also keeps zero and negative outputs from turning
    // into a huge repeat count.
    if (output > 1)
        text.append(static_cast<std::size_t>(output - 1), '-');
    return text + std::to_string(status);
}

std::string ExternalIOMaskText(int16_t kind, int32_t statusBits) {
    static const char* const names[] = {"&mmask=", "&imask=", "&omask="};
    // The empty text marks a bad kind; ExternalIOStatusEx relies on that, since every valid kind
    // returns at least its key.
    if (kind < 0 || kind > 2)
        return {};
    std::string text = names[kind];
    // Writes the lowest bit first and stops after the highest set one, with at most eight digits:
    // kind 1 with bits 6 gives "&imask=011", and bits 5 give "101". Zero or negative bits write no
    // digit, leaving the bare key.
    for (int32_t c = 1; c <= statusBits && c <= 128; c <<= 1) {
        text += (statusBits & c) != 0 ? '1' : '0';
    }
    return text;
}

ProtocolResult GetCameraInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               CameraInfoEx* info) {
    return CameraQuery(conn, connectionText, "GetCameraInfoEx", cameraId,
                       ReadInto<ParseCameraInfoEx>(info));
}

ProtocolResult GetPTZSpeedTable(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                PtzSpeedTable* table) {
    // Sends the same command as the plain speed query; only the parser and record differ. An empty
    // text replaces a null one because %s must not receive a null pointer.
    return QueryBody(conn, ReadInto<ParsePtzSpeedTable>(table),
                     "/-pnhttp-01-/GetPTZSpeedInfo?%s&camera_id=%d",
                     connectionText != nullptr ? connectionText : "", cameraId);
}

ProtocolResult GetPanoramaInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                 PanoramaInfoEx* info) {
    return CameraQuery(conn, connectionText, "GetPanoramaInfo", cameraId,
                       ReadInto<ParsePanoramaInfoEx>(info));
}

ProtocolResult ExternalIO(HttpConnection* conn, bool query, ExternalIoValues* values,
                          int16_t output, int16_t status) {
    const auto read = ReadInto<ParseExternalIoValues>(values);
    // A query carries no parameters, so output and status are ignored then. Both forms answer with
    // contact values and share one parser. The temporary text behind c_str() lives until QueryBody
    // has returned.
    return query ? QueryBody(conn, read, "/-pnhttp-01-/ExternalIO")
                 : QueryBody(conn, read, "/-pnhttp-01-/ExternalIO?%s",
                             ExternalIOOutputText(output, status).c_str());
}

ProtocolResult ExternalIOConfig(HttpConnection* conn, IoConfigRecord* config) {
    return QueryBody(conn, ReadInto<ParseIoConfig>(config), "/-pnhttp-01-/ExternalIOConfig");
}

ProtocolResult ExternalIOStatusEx(HttpConnection* conn, const char* connectionText, bool query,
                                  ExternalIoValues* values, int16_t kind, int32_t statusBits) {
    const char* text = connectionText != nullptr ? connectionText : "";
    const auto read = ReadInto<ParseExternalIoValues>(values);
    if (query)
        return QueryBody(conn, read, "/-pnhttp-01-/ExternalIOStatus?%s", text);
    // The mask text brings its own leading '&', which is why the format below joins the two parts
    // without one.
    const std::string mask = ExternalIOMaskText(kind, statusBits);
    if (mask.empty())
        return kResultSetting;
    return QueryBody(conn, read, "/-pnhttp-01-/ExternalIOStatus?%s%s", text, mask.c_str());
}

ProtocolResult GetSystemInfo(HttpConnection* conn, SystemInfo* info) {
    return QueryBody(conn, ReadInto<ParseSystemInfo>(info), "/-pnhttp-01-/GetSystemInfo");
}

ProtocolResult GetCameraServerInfo(HttpConnection* conn, CameraServerInfo* info,
                                   int32_t entryNumber, ImageSizeEntry* entry) {
    return QueryBody(
        conn,
        [&](ReplyBody& body) {
            // The server record is filled before the entry is looked up, so it holds the reply's
            // values even when the entry lookup then fails and decides the result.
            if (info != nullptr)
                ParseCameraServerInfo(body.text(), body.length, *info);
            if (entry == nullptr)
                return kResultOk;
            return ParseImageSizeEntry(body.text(), body.length, entryNumber, *entry);
        },
        "/-pnhttp-01-/GetCameraServerInfo");
}

ProtocolResult GetProtocolVersion(HttpConnection* conn, char* text, int32_t size) {
    return QueryBody(
        conn,
        [&](ReplyBody& body) {
            // The size test comes first because size - 1 is converted to an unsigned count, where
            // a size of 0 would become enormous. A size of 16 keeps at most 15 bytes and leaves
            // room for the NUL.
            if (text != nullptr && size > 0) {
                const std::string_view kept = platform::utf8CutBytes(
                    std::string_view(body.text(), static_cast<std::size_t>(body.length)),
                    static_cast<std::size_t>(size - 1));
                std::memcpy(text, kept.data(), kept.size());
                text[kept.size()] = '\0';
            }
            return kResultOk;
        },
        "/-pnhttp-01-/GetProtocolVersion");
}

ProtocolResult GetClientList(HttpConnection* conn, int32_t* count, int32_t clientNumber,
                             ClientInfo* client) {
    return QueryBody(
        conn,
        [&](ReplyBody& body) {
            return ParseClientList(body.text(), body.length, count, clientNumber, client);
        },
        "/-pnhttp-01-/GetClientList");
}

ProtocolResult GetVideoInfo(HttpConnection* conn, const char* connectionText, VideoInfo* info) {
    const auto read = ReadInto<ParseVideoInfo>(info);
    // Two formats, so that the '?' is sent only when a connection text follows it.
    return connectionText != nullptr
               ? QueryBody(conn, read, "/-pnhttp-01-/GetVideoInfo?%s", connectionText)
               : QueryBody(conn, read, "/-pnhttp-01-/GetVideoInfo");
}

ProtocolResult GetDayNightMode(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               int16_t* mode) {
    // The mode is the only thing this query returns, so a null pointer is refused before anything
    // is sent.
    if (mode == nullptr)
        return kResultFailed;
    // Only the camera is named and no mode is given, so the command reads the setting instead of
    // changing it. A reply without a recognised "auto_dn=" line still succeeds and stores 0.
    return CameraQuery(conn, connectionText, "NightMode", cameraId, [mode](ReplyBody& body) {
        *mode = static_cast<int16_t>(ParseDayNight(body.text(), body.length));
        return kResultOk;
    });
}

}  // namespace tespview::protocol
