// The design-time face: the toolbox icon and the control's caption on white.
#include <memory>

#include "control/CPLCtrlCtrl.h"
#include "platform/DeviceContext.h"
#include "resources/ToolboxBitmap.h"

namespace tespview {

namespace {
// The bitmap is built pixel by pixel on the first call and then reused by later draws. The
// static's initialiser runs once even if two threads arrive together, and the returned reference
// stays good until the program ends.
const platform::DeviceBitmap& toolboxBitmap() {
    static const std::unique_ptr<platform::DeviceBitmap> bitmap = [] {
        auto b = platform::DeviceBitmap::create(resources::kToolboxBitmapSize,
                                                resources::kToolboxBitmapSize);
        for (int y = 0; y < resources::kToolboxBitmapSize; y++) {
            for (int x = 0; x < resources::kToolboxBitmapSize; x++) {
                resources::Rgb p = resources::toolboxPixel(x, y);
                b->setPixel(x, y, {p.r, p.g, p.b});
            }
        }
        return b;
    }();
    return *bitmap;
}
}  // namespace

// The white fill has to come first, since the icon and the caption are painted over it. The
// caption's rectangle is a copy with its top moved to 21, which leaves the caller's bounds
// unchanged.
void CPLCtrlCtrl::OnDraw(platform::DeviceContext& dc, const platform::Rect& bounds) {
    dc.fillRect(bounds, {255, 255, 255});
    dc.drawBitmap((bounds.right - resources::kToolboxBitmapSize) / 2, 5, toolboxBitmap());
    platform::Rect caption = bounds;
    caption.top = 21;
    dc.drawText(kDesignCaption, caption, platform::TextCentre);
}

}  // namespace tespview
