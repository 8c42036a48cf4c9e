// What an AVI file the recorder wrote holds, read back from the file itself.
#pragma once

#include <cstdint>
#include <string>

namespace tespview::tool {

struct AviSummary {
    int64_t pictures = 0;   // video chunks with a picture in them
    int64_t positions = 0;  // video chunks, empty ones (no picture in time) included
    int64_t microsecondsPerFrame = 0;
    int64_t bytes = 0;  // the file's size
};

// Walks the file's RIFF chunks (the first and any extension parts) and counts the video
// chunks of stream 0. False when the file cannot be read or is no AVI file; the walk is
// bounded by the file's size, so a damaged file ends it early rather than misleading it.
bool readAviSummary(const std::string& path, AviSummary* out);

}  // namespace tespview::tool
