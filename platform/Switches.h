// Process-wide switches shared by every control: trace, picture files, trace notifications.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tespview::platform {

// The trace switch: while non-zero the transport appends all traffic to the trace file.
void setTraceSwitch(int16_t value);
int16_t traceSwitch();

// The picture-file switch and its directory: while on, every JPEG body read is saved.
void setPictureSwitch(bool on);
bool pictureSwitch();
// Longest directory text kept; longer texts are cut to this many bytes, at a character
// boundary.
inline constexpr std::size_t kMaxPictureDirectory = 259;
void setPictureDirectory(std::string_view directory);
std::string pictureDirectory();

// The target the transport notifies after each trace record (wParam 1 request, 2 reply).
// With none registered nothing is sent. The notifier runs on the transport's thread.
using TraceNotifier = void (*)(int wParam);
void setTraceNotifier(TraceNotifier notifier);
void notifyTrace(int wParam);

}  // namespace tespview::platform
