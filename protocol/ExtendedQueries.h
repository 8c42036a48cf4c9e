// Extended queries on a given connection: abilities, speed tables, panorama, contacts and
// their configuration, system, camera-server and video information, protocol version, clients.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/Http.h"
#include "protocol/ExtendedRecords.h"
#include "protocol/ProtocolResult.h"

namespace tespview::protocol {

// Each sends one request, reads the whole body and fills the record when one is given; a
// failed command leaves the record as it was. A null connection text (no session) chooses the
// request without connection identifier where the command has one.

ProtocolResult GetCameraInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               CameraInfoEx* info);
ProtocolResult GetPTZSpeedTable(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                PtzSpeedTable* table);
ProtocolResult GetPanoramaInfoEx(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                                 PanoramaInfoEx* info);

// Query, or set output number `output` (from 1) to `status`, leaving the others alone.
ProtocolResult ExternalIO(HttpConnection* conn, bool query, ExternalIoValues* values,
                          int16_t output, int16_t status);
ProtocolResult ExternalIOConfig(HttpConnection* conn, IoConfigRecord* config);
// Query, or set the contacts of a kind (0 motion detection, 1 inputs, 2 outputs; else -5 and
// nothing is sent) to the bits of statusBits, contact 1 in bit 0.
ProtocolResult ExternalIOStatusEx(HttpConnection* conn, const char* connectionText, bool query,
                                  ExternalIoValues* values, int16_t kind, int32_t statusBits);

ProtocolResult GetSystemInfo(HttpConnection* conn, SystemInfo* info);
// Also the n-th picture size (n from 1) when an entry is given: -5 when the reply lacks it.
ProtocolResult GetCameraServerInfo(HttpConnection* conn, CameraServerInfo* info,
                                   int32_t entryNumber, ImageSizeEntry* entry);
// The whole reply, cut to size less one and terminated.
ProtocolResult GetProtocolVersion(HttpConnection* conn, char* text, int32_t size);
// The active-client count, and the n-th client (n from 1) when a record is given: -5 when the
// reply lacks it.
ProtocolResult GetClientList(HttpConnection* conn, int32_t* count, int32_t clientNumber,
                             ClientInfo* client);
ProtocolResult GetVideoInfo(HttpConnection* conn, const char* connectionText, VideoInfo* info);
// *mode: 1 manual, 2 auto1, 3 auto2, 0 otherwise.
ProtocolResult GetDayNightMode(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                               int16_t* mode);

// Names are cut to this many characters.
inline constexpr std::size_t kMaxNameCharacters = 64;
// A name from a list reply: sends "/-pnhttp-01-/COMMAND?QUERY", where the query is the
// connection text and "&" (none outside a session) followed by the language's parameters, lang
// 0 "language=english&character_set=ascii" (a text reply) or 1
// "language=japanese&character_set=unicode" (UTF-16 in network byte order, taken as UTF-8).
// *name is the value of the first line that starts with key, at most kMaxNameCharacters
// characters. -5 for another lang (nothing is sent) or a reply without such a line; else the
// exchange's result.
ProtocolResult QueryName(HttpConnection* conn, const char* connectionText, const char* command,
                         const std::string& key, int32_t lang, std::string* name);

// The output text of an ExternalIO setting, "o=" then a '-' per output before the chosen one.
std::string ExternalIOOutputText(int16_t output, int16_t status);
// The mask text of an ExternalIOStatusEx setting, or an empty text for an unknown kind.
std::string ExternalIOMaskText(int16_t kind, int32_t statusBits);

}  // namespace tespview::protocol
