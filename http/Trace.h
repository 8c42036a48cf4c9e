// Internal: trace records with their notification, and the picture files.
#pragma once

#include <cstddef>

namespace tespview {

// When tracing is on, appends a record of kind and notifies the trace target with wParam.
void httpTraceAndNotify(const void* data, std::size_t length, int kind, int wParam);
// When picture saving is on, writes the bytes to a new file named by the local time.
void httpSavePicture(const void* data, std::size_t length);

}  // namespace tespview
