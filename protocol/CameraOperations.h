// Camera operation commands: moves, presets, continuous operations, speeds, exposure, noise
// reduction and the maintenance commands.
#pragma once

#include <cstdint>
#include <string>

#include "http/Http.h"
#include "protocol/CameraRecords.h"
#include "protocol/ProtocolResult.h"
#include "protocol/SessionContext.h"

namespace tespview::protocol {

// Arguments of OperateCameraEx left out with this value.
inline constexpr int32_t kNoOperation = 2147483647;

// Parameters of OperateCamera from the entry's flags, in their fixed order. 0, or -5 for a
// focus mode outside 0 to 4.
ProtocolResult OperateCameraParameters(const PresetEntry& entry, std::string& parameters);

// The one parameter of OperateCameraEx. The number of operations given (0 or 1; the two gains
// count as one), or -5 for a code out of range, a single gain, or more than one operation.
ProtocolResult OperateCameraExParameter(int32_t panTilt, int32_t zoom, int32_t focus,
                                        int32_t focusMode, int32_t shutter, int32_t whiteBalance,
                                        int32_t redGain, int32_t blueGain, int32_t brightness,
                                        int32_t exposure, std::string& parameter);

// Session commands (need an open session; no context or no connection line gives -1).
ProtocolResult OperateCamera(SessionContext* ctx, const PresetEntry* entry);
// Preset ids 1 to 20 of a filled table slot; -5 for any other.
ProtocolResult SelectPreset(SessionContext* ctx, int32_t presetId);
ProtocolResult OperateCameraOnScreen(SessionContext* ctx, int32_t pan, int32_t tilt);
// One continuous operation per request: 0 also when every argument is kNoOperation (nothing
// is sent); refused arguments give -5 and send nothing.
ProtocolResult OperateCameraEx(SessionContext* ctx, int32_t panTilt, int32_t zoom, int32_t focus,
                               int32_t focusMode, int32_t shutter, int32_t whiteBalance,
                               int32_t redGain, int32_t blueGain, int32_t brightness,
                               int32_t exposure);
// Back-light levels 0 to 3 as brightness values; -5 for any other.
ProtocolResult BackLightEx(SessionContext* ctx, int32_t level);
ProtocolResult SetPanTiltSpeed(SessionContext* ctx, int32_t panSpeed, int32_t tiltSpeed);
ProtocolResult SetZoomSpeed(SessionContext* ctx, int32_t zoomSpeed);
ProtocolResult ExposureAuto(SessionContext* ctx, int32_t cameraId);
// 0 for iris, shutter or gain sends "auto" for it.
ProtocolResult ExposureManual(SessionContext* ctx, int32_t cameraId, int32_t iris, int32_t shutter,
                              int32_t gain);

// Commands on any connection; connection texts may be null (outside a session).
// Mode 1 point, 2 direction (else -5); kNoOperation leaves a speed out.
ProtocolResult SetPTZSpeed(HttpConnection* conn, const char* connectionText, int16_t mode,
                           int32_t panSpeed, int32_t tiltSpeed, int32_t zoomSpeed);
ProtocolResult GetExposure(HttpConnection* conn, const char* connectionText, int32_t cameraId,
                           ExposureValues* values);
// Query (query true) or set *level; either way *level becomes the server's level.
ProtocolResult NRLevel(HttpConnection* conn, bool query, int16_t* level);
ProtocolResult GetTotalValue(HttpConnection* conn, int32_t cameraId, TotalValues* values);
// A reset command such as "CameraReset"; names other than letters, digits, '_' and '-' are
// refused with -5, so a name can never leave the command tree or add parameters.
ProtocolResult CameraCommand(HttpConnection* conn, const char* name, int32_t cameraId);
// The raw camera command of the service interface, put into the path unchanged; a text with
// blanks, control characters, '&' or '#' is refused with -5. Copies at most bufferLength bytes
// of the reply into buffer and their number into *realLength.
ProtocolResult ServiceToolCommand(HttpConnection* conn, const char* text, uint8_t* buffer,
                                  int32_t bufferLength, int32_t* realLength);

}  // namespace tespview::protocol
