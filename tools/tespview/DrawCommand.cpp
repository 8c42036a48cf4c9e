// `tespview draw OUT.bmp [WIDTH HEIGHT]`: renders the control's design-time face.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BmpFile.h"
#include "Command.h"
#include "control/CPLCtrlCtrl.h"
#include "platform/DeviceBitmap.h"
#include "platform/DeviceContext.h"

namespace tespview::tool {
namespace {

bool parseSide(const std::string& text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 1 || v > platform::DeviceBitmap::kMaxDimension)
        return false;
    *out = int(v);
    return true;
}

int runDraw(const Args& args) {
    int width = 200, height = 60;
    if ((args.size() != 1 && args.size() != 3) ||
        (args.size() == 3 && (!parseSide(args[1], &width) || !parseSide(args[2], &height)))) {
        std::fprintf(stderr, "usage: tespview draw OUT.bmp [WIDTH HEIGHT]\n");
        return 2;
    }
    auto bitmap = platform::DeviceBitmap::create(width, height);
    if (!bitmap)
        return 1;
    {
        CPLCtrlCtrl control;
        platform::DeviceContext dc(*bitmap);
        control.OnDraw(dc, {0, 0, width, height});
    }
    platform::BitmapHeader header;
    header.width = width;
    header.height = height;
    header.bitCount = 24;
    std::vector<uint8_t> packed(platform::BitmapHeader::kSize + header.stride() * size_t(height));
    header.imageSize = uint32_t(header.stride() * size_t(height));
    header.write(packed.data());
    if (bitmap->getRows(packed.data(), packed.size()) < 0 || !writeBmpFile(args[0], packed)) {
        std::fprintf(stderr, "tespview draw: cannot write \"%s\"\n", args[0].c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TESPVIEW_COMMAND("draw", "OUT.bmp [WIDTH HEIGHT]", "render the design-time face as a BMP file",
                 runDraw);

}  // namespace tespview::tool
