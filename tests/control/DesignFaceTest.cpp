/*
 * Draws the control into an off-screen bitmap and reads the pixels back to check where the icon
 * and the caption land. Each test first fills the bitmap with a colour other than white, so any
 * white found later was put there by OnDraw. The helpers then treat whatever is not white as ink.
 * The caption's limits are worked out from the width that the same device context measures, so
 * they follow the font in use.
 */
#include <gtest/gtest.h>

#include "control/CPLCtrlCtrl.h"
#include "platform/DeviceContext.h"
#include "resources/ToolboxBitmap.h"

using namespace tespview;
using platform::Colour;

namespace {
const Colour kWhite{255, 255, 255};

// The columns and rows that hold anything but white, within rows [top, bottom).
struct Ink {
    // Starts inside out so that the first ink pixel sets all four edges. If there is no ink, right
    // stays -1, which the tests check for.
    int left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};
Ink inkIn(const platform::DeviceBitmap& b, int top, int bottom) {
    Ink ink;
    for (int y = top; y < bottom; y++) {
        for (int x = 0; x < b.width(); x++) {
            if (b.pixel(x, y) == kWhite)
                continue;
            ink.left = std::min(ink.left, x);
            ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y);
            ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

// The caption's ink lies in its advance box centred in [left, right), give or take the
// glyphs' side bearings.
void expectCentred(platform::DeviceContext& dc, const Ink& ink, int left, int right) {
    int width = dc.textWidth(CPLCtrlCtrl::kDesignCaption);
    ASSERT_GT(width, 100);
    // With a width of 200 in [60, 300), the box runs from 60 + 40 / 2 = 80 to 279. An odd spare
    // pixel goes to the right.
    int boxLeft = left + (right - left - width) / 2;
    int boxRight = boxLeft + width - 1;
    EXPECT_GE(ink.left, boxLeft - 1);
    EXPECT_LE(ink.left, boxLeft + 4);
    EXPECT_LE(ink.right, boxRight + 1);
    EXPECT_GE(ink.right, boxRight - 4);
}

void expectIcon(const platform::DeviceBitmap& b, int x0, int y0) {
    for (int y = 0; y < resources::kToolboxBitmapSize; y++) {
        for (int x = 0; x < resources::kToolboxBitmapSize; x++) {
            resources::Rgb p = resources::toolboxPixel(x, y);
            // Stops at the first wrong pixel, so a misplaced icon does not report a failure for
            // each one.
            ASSERT_EQ(b.pixel(x0 + x, y0 + y), (Colour{p.r, p.g, p.b})) << x << "," << y;
        }
    }
}
}  // namespace

TEST(DesignFace, IconAtTheTopAndTheCaptionCentredBelow) {
    auto bitmap = platform::DeviceBitmap::create(240, 48);
    ASSERT_TRUE(bitmap);
    platform::DeviceContext dc(*bitmap);
    dc.fillRect({0, 0, 240, 48}, {10, 200, 10});  // whatever was there before
    CPLCtrlCtrl c;
    c.OnDraw(dc, {0, 0, 240, 48});

    expectIcon(*bitmap, (240 - 16) / 2, 5);
    // The icon starts at row 5 and is 16 rows high, so it ends at row 20 and the caption's rows
    // begin at 21.
    Ink above = inkIn(*bitmap, 0, 21);
    EXPECT_EQ(above.left, 112);
    EXPECT_EQ(above.right, 127);
    EXPECT_GE(above.top, 5);
    Ink caption = inkIn(*bitmap, 21, 48);
    ASSERT_GE(caption.right, 0) << "no caption drawn";
    EXPECT_GE(caption.top, 21);
    expectCentred(dc, caption, 0, 240);
}

TEST(DesignFace, CaptionCentredInARectangleThatDoesNotStartAtZero) {
    auto bitmap = platform::DeviceBitmap::create(320, 48);
    ASSERT_TRUE(bitmap);
    platform::DeviceContext dc(*bitmap);
    dc.fillRect({0, 0, 320, 48}, {0, 0, 0});
    CPLCtrlCtrl c;
    c.OnDraw(dc, {60, 0, 300, 48});
    // Outside the rectangle nothing changes.
    EXPECT_EQ(bitmap->pixel(59, 30), (Colour{0, 0, 0}));
    // The right edge is exclusive: column 299 is the last one drawn.
    EXPECT_EQ(bitmap->pixel(300, 30), (Colour{0, 0, 0}));
    EXPECT_EQ(bitmap->pixel(60, 0), kWhite);
    // The icon's place follows the right edge only.
    expectIcon(*bitmap, (300 - 16) / 2, 5);
    Ink caption;
    // Scans only the rectangle's columns, because inkIn covers the full width and would count the
    // black margins as ink.
    for (int y = 21; y < 48; y++) {
        for (int x = 60; x < 300; x++) {
            if (bitmap->pixel(x, y) == kWhite)
                continue;
            caption.left = std::min(caption.left, x);
            caption.right = std::max(caption.right, x);
        }
    }
    ASSERT_GE(caption.right, 0);
    expectCentred(dc, caption, 60, 300);
}
