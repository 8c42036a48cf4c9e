// The traffic trace file and the picture files written from JPEG bodies.
#include "http/Trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "http/Http.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/Files.h"
#include "platform/Switches.h"

namespace tespview {

namespace {
// Low byte first whatever the host's byte order: 0x0102 is stored as 02 01 00 00.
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
    // Each record is three 32-bit fields, kind, time and length, then length bytes of data; a
    // reader needs the length to find the next record.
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
    // The record is written and its file closed before the notification, so a target that reads
    // the file at once finds it there.
    httpTrace(data, static_cast<int32_t>(length), std::time(nullptr), kind);
    platform::notifyTrace(wParam);
}

namespace {

int pictureNotSaved(const std::string& what, const char* name, int error) {
    platform::outputDebugString("picture file " + std::string(name) + " " + what + ": " +
                                std::strerror(error) + "\n");
    return -1;
}

}  // namespace

int httpSavePicture(const void* data, std::size_t length) {
    if (!platform::pictureSwitch()) {
        return 0;
    }
    // Read once, before the loop, so that all suffixes tried belong to the same time stamp.
    const platform::LocalTime t = platform::localTimeNow();
    const std::string dir = platform::pictureDirectory();
    constexpr int kMostSuffixes = 999;
    char name[kHttpMaxPictureName + 1];
    std::FILE* f = nullptr;
    // Pictures of the same millisecond get the next free suffix.
    for (int suffix = 0; f == nullptr; ++suffix) {
        // A char, not "-": GCC 12 at -O3 warns falsely on a one-letter literal before a
        // temporary string.
        const std::string tail = suffix == 0 ? "" : '-' + std::to_string(suffix);
        const int n = std::snprintf(name, sizeof name, "%s/%04d%02d%02d-%02d%02d%02d-%03d%s.jpg",
                                    dir.c_str(), t.year, t.month, t.day, t.hour, t.minute, t.second,
                                    t.millisecond, tail.c_str());
        // snprintf returns the full length wanted, so this catches a cut name; the directory is
        // reported because name is then incomplete.
        if (n < 0 || static_cast<std::size_t>(n) > kHttpMaxPictureName) {
            return pictureNotSaved("not created", dir.c_str(), ENAMETOOLONG);
        }
        f = std::fopen(name, "wbx");  // created only when no file has that name
        // Only a name already taken is worth another try; an error such as a missing directory
        // would recur with every suffix. The plain name and "-1" to "-999" make 1000 tries at
        // most.
        if (f == nullptr && (errno != EEXIST || suffix == kMostSuffixes)) {
            return pictureNotSaved("not created", name, errno);
        }
    }
    const bool written = length == 0 || std::fwrite(data, 1, length, f) == length;
    // Saved at once because fclose may change errno.
    const int writeError = errno;
    // fclose writes out what is still buffered, so a full disk may show only here; the picture
    // counts as saved only when both steps succeed.
    const bool closed = std::fclose(f) == 0;
    if (written && closed) {
        return 1;
    }
    // Picked before std::remove, which may set errno itself: the write's error when the write
    // failed, else the one from fclose.
    const int error = written ? errno : writeError;
    std::remove(name);
    return pictureNotSaved("not written", name, error);
}

}  // namespace tespview
