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

// Renders the control off screen: runDraw checks the size with parseSide, lets the control paint
// into a bitmap through a device context, then copies the pixels behind a header into one buffer
// for the BMP writer. The header has to be in that buffer before the rows are fetched. No session
// or server is involved.
bool parseSide(const std::string& text, int* out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and is refused; an empty text needs its own test because end then
    // points at the terminator. A number too large for long comes back as the largest or smallest
    // long and fails the range test.
    if (text.empty() || *end != '\0' || v < 1 || v > platform::DeviceBitmap::kMaxDimension)
        return false;
    *out = int(v);
    return true;
}

int runDraw(Invocation& in) {
    const auto& words = in.positionals();
    // These defaults hold when just a path is given; two words, a width without a height, are
    // refused.
    int width = 200, height = 60;
    if (words.size() != 1 && words.size() != 3)
        return in.usageError(
            "an output file and an optional size are needed: OUT.bmp [WIDTH HEIGHT]");
    if (words.size() == 3 && (!parseSide(words[1], &width) || !parseSide(words[2], &height)))
        return in.usageError("WIDTH and HEIGHT want 1 to " +
                             std::to_string(platform::DeviceBitmap::kMaxDimension));
    const std::string& path = words[0];
    auto bitmap = platform::DeviceBitmap::create(width, height);
    if (!bitmap) {
        in.complain("no bitmap of " + std::to_string(width) + " x " + std::to_string(height));
        return kExitCamera;
    }
    {
        // The inner scope ends the device context and the control before the bitmap's rows are
        // read.
        CPLCtrlCtrl control;
        platform::DeviceContext dc(*bitmap);
        control.OnDraw(dc, {0, 0, width, height});
    }
    platform::BitmapHeader header;
    header.width = width;
    header.height = height;
    header.bitCount = 24;
    // At 24 bits there is no colour table, so the rows follow the header directly. The default 200
    // x 60 takes 600 bytes a row, 36000 in all, plus the header.
    std::vector<uint8_t> packed(platform::BitmapHeader::kSize + header.stride() * size_t(height));
    header.imageSize = uint32_t(header.stride() * size_t(height));
    header.write(packed.data());
    if (path == "-")
        setStdoutCarriesData();
    // A negative result from getRows is a failure, and the file is then not written at all.
    if (bitmap->getRows(packed.data(), packed.size()) < 0 || !writeBmpFile(path, packed)) {
        in.complain("cannot write \"" + path + "\"");
        return kExitCamera;
    }
    std::fprintf(messages(), "drew the design-time face, %d x %d, into %s\n", width, height,
                 path.c_str());
    return kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "draw",
    .arguments = "OUT.bmp [WIDTH HEIGHT]",
    .summary = "render the control's design-time face as a BMP file",
    .description = "The size is 200 x 60 unless given; OUT may be - for standard output.\n",
    .run = runDraw,
    .exitStatusHelp = kFileExitStatusHelp,
});

}  // namespace tespview::tool
