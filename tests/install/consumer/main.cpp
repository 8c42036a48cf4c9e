// A container built against the installed package, with a platform/Dispatch.h of its own:
// the C++ face, the simulator and the decoder, each reached as <tespview/...>.
#include <cstdio>
#include <vector>

#include "platform/Dispatch.h"

#include <tespview/Control.h>
#include <tespview/Simulator.h>
#include <tespview/jpeg.h>

int main() {
    tespview::simulator::Simulator sim;
    if (sim.start() != 0)
        return 1;
    const std::vector<unsigned char> picture = sim.makePicture(1, 320, 240);
    JpgDecoder* decoder = nullptr;
    if (jpgOpenMemory(picture.data(), static_cast<int32_t>(picture.size()), 0, &decoder) != JPG_OK)
        return 1;
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[256];
    } info{};
    const bool described = jpgDecodeToDib(decoder, 0, nullptr, &info.header) == JPG_OK;
    jpgClose(decoder);
    if (!described || info.header.biWidth != 320)
        return 1;

    tespview::Control control;
    control.set("port", sim.port());
    if (control.get("port").toInt() != sim.port() ||
        control.get("sessionStatus").toInt() != tespview::tespvSessionClose)
        return 1;
    std::printf("consumer ok %d\n", consumer::ownDispatch());
    return 0;
}
