// The traffic trace file and the picture files written from JPEG bodies.
#include "http/Trace.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "http/Http.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Switches.h"

namespace tespview {

namespace {
void putLittleEndian(unsigned char* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}
}  // namespace

void httpTrace(const void* data, int32_t length, std::time_t time, int32_t kind) {
    if (length < 0 || (length > 0 && data == nullptr)) {
        return;
    }
    std::FILE* f = platform::openPrivateAppend(kHttpTraceFile);
    if (f == nullptr) {
        return;
    }
    unsigned char head[12];
    putLittleEndian(head, static_cast<uint32_t>(kind));
    putLittleEndian(head + 4, static_cast<uint32_t>(time));
    putLittleEndian(head + 8, static_cast<uint32_t>(length));
    std::fwrite(head, 1, sizeof head, f);
    if (length > 0) {
        std::fwrite(data, 1, static_cast<std::size_t>(length), f);
    }
    std::fclose(f);
}

void httpTraceAndNotify(const void* data, std::size_t length, int kind, int wParam) {
    if (platform::traceSwitch() == 0) {
        return;
    }
    httpTrace(data, static_cast<int32_t>(length), std::time(nullptr), kind);
    platform::notifyTrace(wParam);
}

void httpSavePicture(const void* data, std::size_t length) {
    if (!platform::pictureSwitch()) {
        return;
    }
    platform::LocalTime t = platform::localTimeNow();
    char name[kHttpMaxPictureName + 1];
    std::string dir = platform::pictureDirectory();
    int n = std::snprintf(name, sizeof name, "%s/%04d%02d%02d-%02d%02d%02d-%03d.jpg", dir.c_str(),
                          t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
    if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxPictureName) {
        return;
    }
    std::FILE* f = std::fopen(name, "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(data, 1, length, f);
    std::fclose(f);
}

}  // namespace tespview
