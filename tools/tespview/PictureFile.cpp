// Picture files and standard output.
#include "PictureFile.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "BmpFile.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

// Only s is lowered for the comparison, so tail has to be given in lower case.
bool endsWithNoCase(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size())
        return false;
    for (std::size_t k = 0; k < tail.size(); k++) {
        // The cast matters for bytes above 127: tolower is undefined for negative values other
        // than EOF.
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + k])) != tail[k])
            return false;
    }
    return true;
}

}  // namespace

// On false, kind is left as it was, so a caller's default survives.
bool pictureKindOfName(const std::string& path, PictureKind& kind) {
    if (endsWithNoCase(path, ".bmp")) {
        kind = PictureKind::Bmp;
        return true;
    }
    if (endsWithNoCase(path, ".jpg") || endsWithNoCase(path, ".jpeg")) {
        kind = PictureKind::Jpeg;
        return true;
    }
    return false;
}

bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The flush makes a failed write show up here; standard output itself stays open.
    if (path == "-")
        return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
               std::fflush(stdout) == 0;
    // The pointer closes the file if the write fails and the function returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return false;
    // Buffered bytes may reach the disk only at the close, so its result counts too. release()
    // keeps the file from being closed twice.
    return std::fclose(f.release()) == 0;
}

bool writePicture(const std::string& path, PictureKind kind, const std::vector<uint8_t>& bytes) {
    return kind == PictureKind::Bmp ? writeBmpFile(path, bytes) : writeFileBytes(path, bytes);
}

// A size query keeps the picture it measured for the copy that follows.
std::vector<uint8_t> takePicture(ControlSession& s, PictureKind kind, int32_t maxBytes) {
    auto get = kind == PictureKind::Bmp ? &ControlSession::GetLiveImageAsDIB
                                        : &ControlSession::GetLiveImageAsJpeg;
    int32_t size = 0;
    // A null buffer of size 0 makes this the size query.
    if (!(s.*get)(nullptr, 0, &size) || size <= 0 || size > maxBytes)
        return {};
    std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
    int32_t real = 0;
    // The copy may be shorter than the measured size, and the vector is then trimmed to it; a
    // larger figure is refused.
    if (!(s.*get)(bytes.data(), size, &real) || real <= 0 || real > size)
        return {};
    bytes.resize(static_cast<std::size_t>(real));
    return bytes;
}

}  // namespace tespview::tool
