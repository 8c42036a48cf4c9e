// tespview snapshot: saves one live picture as the JPEG received or as the control's bitmap.
#include <cstdio>
#include <fstream>
#include <vector>

#include "BmpFile.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"
#include "imaging/BitmapHeader.h"
#include "imaging/JpegProbe.h"

namespace tespview::tool {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

int runSnapshot(const Args& args) {
    ViewerOptions o;
    std::string path;
    for (std::size_t i = 0; i < args.size(); i++) {
        const int r = parseViewerOption("snapshot", args, i, o);
        if (r < 0)
            return 2;
        if (r > 0)
            continue;
        if (args[i] == "-o" && i + 1 < args.size()) {
            path = args[++i];
        } else if (path.empty() && !args[i].empty() && args[i][0] != '-') {
            path = args[i];
        } else {
            std::fprintf(stderr, "tespview snapshot: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    const bool bitmap = endsWith(path, ".bmp");
    if (!bitmap && !endsWith(path, ".jpg") && !endsWith(path, ".jpeg")) {
        std::fprintf(stderr, "tespview snapshot: the output must end in .jpg or .bmp\n");
        return 2;
    }
    ViewerHost host("snapshot", o);
    if (!host.open(std::chrono::seconds(20)))
        return 1;
    ControlSession& s = host.control().controlSession();
    const int before = host.eventCount(kEventNoticePicture);
    if (!s.StartPicture()) {
        std::fprintf(stderr, "tespview snapshot: no picture stream: %s\n",
                     host.describeError().c_str());
        return 1;
    }
    if (!host.pumpUntil([&] { return host.eventCount(kEventNoticePicture) > before; },
                        std::chrono::seconds(20))) {
        std::fprintf(stderr, "tespview snapshot: no picture arrived\n");
        return 1;
    }
    // A size query keeps the picture it measured for the copy that follows.
    int32_t size = 0;
    auto get = bitmap ? &ControlSession::GetLiveImageAsDIB : &ControlSession::GetLiveImageAsJpeg;
    std::vector<uint8_t> bytes;
    if ((s.*get)(nullptr, 0, &size) && size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        if (!(s.*get)(bytes.data(), size, &size) || size <= 0 ||
            static_cast<std::size_t>(size) > bytes.size())
            bytes.clear();
        else
            bytes.resize(static_cast<std::size_t>(size));
    }
    s.StopPicture();
    if (bytes.empty()) {
        std::fprintf(stderr, "tespview snapshot: the picture could not be taken: %s\n",
                     host.describeError().c_str());
        return 1;
    }
    bool written = false;
    if (bitmap) {
        written = writeBmpFile(path, bytes);
    } else {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        f.close();
        written = static_cast<bool>(f);
    }
    if (!written) {
        std::fprintf(stderr, "tespview snapshot: cannot write %s\n", path.c_str());
        return 1;
    }
    int width = 0, height = 0;
    imaging::BitmapHeader h;
    imaging::JpegProbe probe;
    if (bitmap && imaging::BitmapHeader::read(bytes.data(), bytes.size(), &h)) {
        width = h.width, height = h.height;
    } else if (!bitmap && imaging::probeJpeg(bytes, &probe) == 1) {
        width = probe.frameWidth, height = probe.frameHeight;
    }
    std::printf("saved %s: %d x %d\n", path.c_str(), width, height);
    return 0;
}

}  // namespace

TESPVIEW_COMMAND("snapshot",
                 "OUT.jpg|OUT.bmp [-o FILE] [--host H] [--port N] [--user U] [--password P] "
                 "[--proxy HOST:PORT] [--http 10|11]",
                 "save one live picture as received (.jpg) or as the control's bitmap (.bmp)",
                 runSnapshot);

}  // namespace tespview::tool
