// Result codes of the camera protocol client and their mapping to public error codes.
#pragma once

#include <cstdint>

#include "tespview/types.h"

namespace tespview::protocol {

// 0 success; negative codes below for failures; a few queries return a non-negative value.
using ProtocolResult = int32_t;

inline constexpr ProtocolResult kResultOk = 0;
inline constexpr ProtocolResult kResultFailed = -1;             // connection, reply or line missing
inline constexpr ProtocolResult kResultNeedAuth = -2;           // HTTP 401
inline constexpr ProtocolResult kResultSessionClosed = -3;      // server 501
inline constexpr ProtocolResult kResultTooManyClients = -4;     // server 503
inline constexpr ProtocolResult kResultSetting = -5;            // refused argument or setting
inline constexpr ProtocolResult kResultRestrictedHost = -6;     // HTTP 403, server 504
inline constexpr ProtocolResult kResultServiceTime = -7;        // server 507, 508
inline constexpr ProtocolResult kResultServer = -8;             // server 401, 407, 500
inline constexpr ProtocolResult kResultNotFound = -9;           // HTTP 404
inline constexpr ProtocolResult kResultNoControlRight = -10;    // server 301
inline constexpr ProtocolResult kResultInvalidPriority = -11;   // server 403 to Priority
inline constexpr ProtocolResult kResultConflictPriority = -12;  // server 408 to Priority

// Bit added to a Priority reply's server result so that 403 and 408 map to the priority codes.
inline constexpr int32_t kPriorityResultBit = 0x10000000;

// Maps the value of the "tessaline-status:" header; unknown values (0, -1 absent) are success.
ProtocolResult MapServerStatus(int32_t serverStatus);

// Maps a reply's HTTP status: 401 -2, 403 -6, 404 -9, anything else 0.
ProtocolResult MapHttpStatus(int32_t httpStatus);

// The public error code the control reports for a result; unknown codes are connection errors.
TespvError_t ToErrorCode(ProtocolResult result);

}  // namespace tespview::protocol
