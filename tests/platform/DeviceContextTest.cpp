/*
 * Checks fills, bitmap copies and text drawn through a DeviceContext, and the sizing and choice of
 * fonts. Tests mostly start from a bitmap of one colour made by filled(), draw on it, and read the
 * pixels back from that same bitmap. Glyph shapes depend on the fonts of the machine, so text is
 * judged by the bounds and number of its dark pixels and by the font's metrics, never by an exact
 * image.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/DeviceContext.h"

using namespace tespview::platform;

namespace {

const Colour kWhite{255, 255, 255};
const Colour kGrey{128, 128, 128};
const Colour kBlack{0, 0, 0};

// The limit lies below kGrey's 128, so white and grey backgrounds both count as empty. Light
// pixels at glyph edges are left out too, which makes the measured ink slightly smaller than the
// drawn text.
bool dark(Colour c) {
    return c.red < 100 && c.green < 100 && c.blue < 100;
}

// Right and bottom are exclusive, so callers pass `right - 1` and `bottom - 1` to test the last
// pixel of another rectangle.
bool inside(const Rect& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The smallest rectangle holding every dark pixel; empty (all 0) when there is none.
Rect darkBounds(const DeviceBitmap& b) {
    // Starts inside out, so that the first dark pixel sets all four sides: (3, 2) gives {3, 2, 4,
    // 3}.
    Rect r{b.width(), b.height(), 0, 0};
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            if (dark(b.pixel(x, y))) {
                r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x + 1),
                     std::max(r.bottom, y + 1)};
            }
        }
    }
    // Any dark pixel makes `right` at least 1, so 0 means that none was found.
    return r.right == 0 ? Rect{} : r;
}

int countDark(const DeviceBitmap& b) {
    int n = 0;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            n += dark(b.pixel(x, y)) ? 1 : 0;
        }
    }
    return n;
}

std::unique_ptr<DeviceBitmap> filled(int w, int h, Colour c) {
    auto b = DeviceBitmap::create(w, h);
    // The temporary context ends with this statement while the bitmap lives on. The size must be
    // one that create() accepts.
    DeviceContext(*b).fillRect({0, 0, w, h}, c);
    return b;
}

}  // namespace

TEST(DeviceContext, FillAndBitmapCopiesAreClippedToTheTarget) {
    auto b = filled(10, 8, kWhite);
    DeviceContext dc(*b);
    // Only columns 0 to 2 and rows 6 and 7 of this rectangle lie on the 10 × 8 target, which makes
    // 6 pixels.
    dc.fillRect({-5, 6, 3, 20}, kBlack);
    EXPECT_EQ(darkBounds(*b).left, 0);
    EXPECT_EQ(darkBounds(*b).top, 6);
    EXPECT_EQ(darkBounds(*b).right, 3);
    EXPECT_EQ(darkBounds(*b).bottom, 8);
    EXPECT_EQ(countDark(*b), 3 * 2);

    auto icon = DeviceBitmap::create(4, 4);
    for (int i = 0; i < 16; ++i) {
        icon->setPixel(i % 4, i / 4, {uint8_t(i), 0, 0});
    }
    dc.drawBitmap(8, -1, *icon);  // only columns 0 and 1, rows 1 to 3 land on the target
    // Red holds row * 4 + column of the icon. Target (8, 0) shows icon column 0, row 1, hence 4;
    // (9, 2) shows column 1, row 3, hence 13.
    EXPECT_EQ(b->pixel(8, 0), (Colour{4, 0, 0}));
    EXPECT_EQ(b->pixel(9, 2), (Colour{13, 0, 0}));
    // The pixels just left of and just below the copied part must keep the background.
    EXPECT_EQ(b->pixel(7, 0), kWhite);
    EXPECT_EQ(b->pixel(8, 3), kWhite);
    dc.drawBitmap(-10, -10, *icon);  // entirely outside: nothing happens
}

TEST(Font, SizesAtNinetySixDotsPerInch) {
    // Points are 1/72 inch, so 12 * 96 / 72 = 16 pixels. The minus sign asks for a character
    // height; a positive value asks for the height of the whole line.
    EXPECT_EQ(Font::heightForPoints(12), -16);
    EXPECT_EQ(Font::heightForPoints(8), -11);  // 10.67 rounded

    auto f = Font::create("sans-serif", -16);
    ASSERT_TRUE(f);
    const TextMetrics& m = f->metrics();
    EXPECT_GT(m.height, 16);  // the line holds more than the character height
    EXPECT_EQ(m.height, m.ascent + m.descent);
    EXPECT_GT(m.averageCharWidth, 3);
    EXPECT_LT(m.averageCharWidth, 16);
    EXPECT_GE(m.maxCharWidth, m.averageCharWidth);
    EXPECT_GT(f->lineWidth(U"WWWW"), f->lineWidth(U"iiii"));

    auto byLine = Font::create("sans-serif", 30);
    ASSERT_TRUE(byLine);
    EXPECT_NEAR(byLine->metrics().height, 30, 1);
}

TEST(Font, AMissingFaceFallsBackToSansSerif) {
    auto sans = Font::create("sans-serif", -12);
    auto missing = Font::create("MS Sans Serif", -12);
    auto empty = Font::create("", -12);
    ASSERT_TRUE(sans && missing && empty);
    // family() names the face really in use, which is how a fallback can be told from a match.
    EXPECT_FALSE(sans->family().empty());
    EXPECT_EQ(missing->family(), sans->family());
    EXPECT_EQ(empty->family(), sans->family());
    EXPECT_EQ(missing->metrics().height, sans->metrics().height);

    // A face that exists is taken as asked.
    auto mono = Font::create("DejaVu Sans Mono", -12);
    // Needs this face to be installed on the machine that runs the test.
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->family(), "DejaVu Sans Mono");
    EXPECT_EQ(mono->lineWidth(U"WWWW"), mono->lineWidth(U"iiii"));
}

TEST(DeviceContext, TextLandsInsideItsRectangleFromTheTopLeft) {
    auto b = filled(200, 60, kWhite);
    DeviceContext dc(*b);
    ASSERT_TRUE(dc.selectFont("MS Sans Serif", Font::heightForPoints(12), 400));
    TextMetrics m = dc.textMetrics();
    // Exactly one line high, so the ink has no spare room below.
    Rect r{30, 10, 190, 10 + m.height};
    EXPECT_EQ(dc.drawText("2026/12/22 14:50:07", r), m.height);
    Rect ink = darkBounds(*b);
    ASSERT_GT(ink.right, 0) << "no text drawn";
    EXPECT_TRUE(inside(r, ink.left, ink.top) && inside(r, ink.right - 1, ink.bottom - 1));
    // One average character of slack allows for the blank space that a glyph may have on its left.
    EXPECT_LT(ink.left, r.left + m.averageCharWidth);  // starts at the left edge
    EXPECT_LT(ink.top, r.top + m.ascent);              // and at the top
    // The text has 19 characters; a width above 10 averages shows that it was not cut off early.
    EXPECT_GT(ink.right - ink.left, 10 * m.averageCharWidth);
}

TEST(DeviceContext, TextIsClippedToTheRectangleUnlessAskedNotTo) {
    auto b = filled(200, 40, kWhite);
    DeviceContext dc(*b);
    Rect small{10, 5, 40, 12};  // narrower and lower than the text
    dc.drawText("WWWWWWWW", small);
    Rect ink = darkBounds(*b);
    ASSERT_GT(ink.right, 0);
    EXPECT_TRUE(inside(small, ink.left, ink.top) && inside(small, ink.right - 1, ink.bottom - 1));

    auto free = filled(200, 40, kWhite);
    // The same rectangle still sets where the text starts, but no longer where it ends.
    DeviceContext(*free).drawText("WWWWWWWW", small, TextNoClip);
    Rect freeInk = darkBounds(*free);
    EXPECT_GT(freeInk.right, small.right);
    EXPECT_GT(freeInk.bottom, small.bottom);
}

TEST(DeviceContext, CentredTextHasEqualMargins) {
    auto b = filled(240, 50, kWhite);
    DeviceContext dc(*b);
    Rect r{0, 21, 240, 50};
    dc.drawText("TESP SDK Viewer Control", r, TextCentre);
    Rect ink = darkBounds(*b);
    ASSERT_GT(ink.right, 0);
    EXPECT_GE(ink.top, 21);
    // The tolerance covers the blank sides of the first and last glyph and the rounding of an odd
    // remainder.
    EXPECT_NEAR(ink.left - r.left, r.right - ink.right, 3);

    // Rectangle off to one side: centred on that rectangle, not the bitmap.
    auto side = filled(240, 50, kWhite);
    DeviceContext(*side).drawText("Viewer", {140, 0, 240, 50}, TextCentre);
    Rect sideInk = darkBounds(*side);
    // The rectangle's middle is 190 and the bitmap's 120, so centring on the bitmap would miss by
    // far.
    EXPECT_NEAR(sideInk.left - 140, 240 - sideInk.right, 3);
}

TEST(DeviceContext, BackgroundColoursAndWeights) {
    // Opaque by default: the text cell is filled with the background colour.
    auto opaque = filled(120, 30, kGrey);
    DeviceContext dc(*opaque);
    dc.drawText("Hi", {5, 5, 120, 30});
    // The corner of the cell holds no ink of the "H", so it shows the background colour alone.
    EXPECT_EQ(opaque->pixel(5, 5), kWhite);
    EXPECT_EQ(opaque->pixel(100, 5), kGrey);  // beyond the text's width

    auto transparent = filled(120, 30, kGrey);
    DeviceContext tc(*transparent);
    tc.setBackgroundOpaque(false);
    tc.setTextColour({255, 0, 0});
    tc.drawText("Hi", {5, 5, 120, 30});
    EXPECT_EQ(transparent->pixel(5, 5), kGrey);
    bool red = false;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 120; ++x) {
            Colour c = transparent->pixel(x, y);
            // One pixel fully covered by a glyph is enough; partly covered ones blend with the
            // grey.
            red = red || (c.red == 255 && c.green == 0 && c.blue == 0);
        }
    }
    EXPECT_TRUE(red);

    auto normal = filled(200, 40, kWhite);
    auto bold = filled(200, 40, kWhite);
    DeviceContext nc(*normal);
    DeviceContext bc(*bold);
    // Face, size and text are the same for both, so only the weight can change the number of dark
    // pixels.
    ASSERT_TRUE(nc.selectFont("sans-serif", -16, 400));
    ASSERT_TRUE(bc.selectFont("sans-serif", -16, 700));
    nc.drawText("Weight", {0, 0, 200, 40});
    bc.drawText("Weight", {0, 0, 200, 40});
    EXPECT_GT(countDark(*bold), countDark(*normal));
}

TEST(DeviceContext, LinesAndOddText) {
    auto b = filled(200, 80, kWhite);
    DeviceContext dc(*b);
    int line = dc.textMetrics().height;
    // "\r\n" counts as one break, which makes three lines and not four.
    EXPECT_EQ(dc.drawText("one\r\ntwo\nthree", {0, 0, 200, 80}), 3 * line);
    EXPECT_GE(darkBounds(*b).bottom, 2 * line);  // the third line is below the second
    // The width of several lines is that of the widest.
    EXPECT_EQ(dc.textWidth("a\nlonger line"), dc.textWidth("longer line"));
    EXPECT_EQ(dc.drawText("", {0, 0, 200, 80}), 0);
    // Malformed UTF-8 is drawn as replacement characters, never read past.
    EXPECT_EQ(dc.drawText(std::string_view("\xE2\x82", 2), {0, 0, 200, 80}), line);
    EXPECT_EQ(dc.drawText("\xF0\x9F\x98\x80 \xC3\xA9", {0, 0, 200, 80}), line);
    EXPECT_GT(dc.textWidth("\xC3\xA9"), 0);
}
