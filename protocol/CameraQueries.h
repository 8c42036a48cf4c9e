// Queries of cameras, presets, contacts, panorama, speeds, night mode, infrared light and the
// server model.
#pragma once

#include <cstdint>

#include "protocol/CameraRecords.h"
#include "protocol/ProtocolResult.h"
#include "protocol/SessionContext.h"

namespace tespview::protocol {

// Refill the context's camera list and preset table (cleared once the body has been read).
ProtocolResult GetCameraList(SessionContext* ctx);
ProtocolResult GetPresetList(SessionContext* ctx);

// Contact states; the record is optional.
ProtocolResult ExternalIOStatus(SessionContext* ctx, IoStatusSet* contacts);

// The current camera: the reply's camera id (>= 0) or a negative code; the record is optional.
ProtocolResult GetCameraInfo(SessionContext* ctx, CameraInfo* info);
// One camera on any connection, inside a session (connection text given) or outside it.
ProtocolResult GetCameraInfo(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                             CameraInfo* info);
// One camera on commandConn, with the connection line when a session is open.
ProtocolResult GetCameraInfo(SessionContext* ctx, int32_t cameraId, CameraInfo* info);

ProtocolResult GetPanoramaInfo(SessionContext* ctx, int32_t cameraId, PanoramaInfo* info);
ProtocolResult GetPTZSpeedInfo(SessionContext* ctx, int32_t cameraId, PtzSpeedInfo* info);

// Mode -1 queries; 0 off, 1 on, 2 auto set. The mode the server reports (0 to 2) or a negative
// code. A setting that does not take is tried once more at priority 0 on servers of type 8 and
// 9 while a priority is granted (else -8), then the granted priority is asked for again.
ProtocolResult NightMode(SessionContext* ctx, int32_t cameraId, int32_t mode);

// Setting -1 queries; any other is sent unchanged. 1 on, 0 off, or a negative code (-8 when
// the reply has no "status=" line).
ProtocolResult IrLight(SessionContext* ctx, int32_t irId, int32_t setting);

// The server model from GetSystemInfo (no session needed), or -1. The version text goes to the
// buffer when one is given, cut to its length less one and terminated.
ProtocolResult GetServerType(SessionContext* ctx, char* version, int32_t versionLength);

// Reply parsers behind the two list commands.
void ParseCameraList(char* body, int32_t length, SessionContext& ctx);
void ParsePresetList(char* body, int32_t length, SessionContext& ctx);

}  // namespace tespview::protocol
