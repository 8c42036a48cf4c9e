// Message numbers of the notification window through which workers reach the container's thread.
#pragma once

#include <cstdint>

namespace tespview::engine {

inline constexpr uint32_t MsgNotice = 0xA001;     // notice code, 53 or -1; value
inline constexpr uint32_t MsgPicture = 0xA002;    // camera | channel << 16; height | width << 16
inline constexpr uint32_t MsgPaceStart = 0xA003;  // frame period in ms
inline constexpr uint32_t MsgPaceStop = 0xA004;
inline constexpr uint32_t MsgDurationStart = 0xA005;  // recording length in ms
inline constexpr uint32_t MsgDurationStop = 0xA006;
inline constexpr uint32_t MsgOpenEnd = 0xA007;  // 1 opened, 0 failed; lParam the open's number
inline constexpr uint32_t MsgAviEnd = 0xA008;   // exit code
inline constexpr uint32_t MsgTick = 0xA010;     // sent by the pacing timer
inline constexpr uint32_t MsgTrace = 0x844C;    // 1 request sent, 2 reply read

// Notice codes that the window and the loops give a meaning to.
inline constexpr int32_t kNoticeAbort = -1;
inline constexpr int32_t kNoticeContactBaseline = 53;

// Id with which the duration timer of a recording is requested.
inline constexpr uintptr_t kDurationTimerId = 200;

}  // namespace tespview::engine
