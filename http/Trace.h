// Internal: trace records with their notification, and the picture files.
#pragma once

#include <cstddef>

namespace tespview {

// When tracing is on, appends a record of kind and notifies the trace target with wParam.
void httpTraceAndNotify(const void* data, std::size_t length, int kind, int wParam);
// When picture saving is on, writes the bytes to a new file named by the local time to the
// millisecond, "DIR/YYYYMMDD-HHMMSS-mmm.jpg"; a file of that name is never overwritten: the
// name gets a suffix "-1", "-2", ... instead. 1 saved; 0 saving is off; -1 not saved (no
// free name, the file cannot be created, written or closed), which goes to the debugger
// output, and no partly written file is left. The exchange goes on either way.
int httpSavePicture(const void* data, std::size_t length);

}  // namespace tespview
