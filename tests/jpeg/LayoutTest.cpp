// Bitmap layout: row order, padding, colour table, partial requests, colour conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "jpeg/jpgRClr.h"
#include "jpeg/jpgRCore.h"
#include "jpeg/jpgShare.h"
#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Pairs an open decoder with the header and colour table it fills. The constructor's request for 0
// lines has the header ready before a test reads stride() or changes biHeight. The destructor
// closes the handle, so a copy would close it twice; the tests construct each one in place.
struct Buffer {
    JpgDecoder* h = nullptr;
    std::vector<uint8_t> dib = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 1024, 0);
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(dib.data()); }
    // EXPECT is used because gtest's fatal ASSERT macros return from the function, which does not
    // compile in a constructor.
    explicit Buffer(const Bytes& jpeg) {
        EXPECT_EQ(jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, &h), JPG_OK);
        EXPECT_EQ(jpgDecodeToDib(h, 0, nullptr, header()), JPG_OK);
    }
    ~Buffer() { jpgClose(h); }
    size_t stride() { return ((header()->biBitCount / 8) * header()->biWidth + 3) & ~3u; }
};

// At 2x2 sampling an MCU covers 16x16 pixels, so a 17x17 picture leaves one column and one line in
// partial MCUs.
TEST(LayoutTest, BottomUpAndTopDownRowsAndUntouchedPadding) {
    Bytes jpeg = encode(makePicture(17, 17, 3, Content::Mixed), {.h0 = 2, .v0 = 2});
    Buffer up(jpeg), down(jpeg);
    ASSERT_EQ(up.stride(), 52u);  // 51 bytes of pixels, one of padding
    std::vector<uint8_t> a(52 * 17, 0xAB), b(52 * 17, 0xAB);
    ASSERT_EQ(jpgDecodeToDib(up.h, 17, a.data(), up.header()), JPG_OK);
    down.header()->biHeight = -17;
    ASSERT_EQ(jpgDecodeToDib(down.h, 17, b.data(), down.header()), JPG_OK);
    for (int row = 0; row < 17; ++row) {
        EXPECT_EQ(0, std::memcmp(&a[row * 52], &b[(16 - row) * 52], 51)) << "row " << row;
        EXPECT_EQ(a[row * 52 + 51], 0xAB);
        EXPECT_EQ(b[row * 52 + 51], 0xAB);
    }
    // The first picture line is the last buffer row of a bottom-up bitmap.
    Picture ref = referenceDecode(jpeg);
    // Bitmap pixels are blue, green, red while the reference has red first, hence the + 2 on one
    // side. The tolerance of 3 allows the two decoders to round differently.
    for (int x = 0; x < 17; ++x) {
        EXPECT_NEAR(a[16 * 52 + 3 * x + 2], ref.samples[3 * x], 3);  // red of line 0
    }
}

TEST(LayoutTest, GreyTableWrittenByFirstCallOnly) {
    Bytes jpeg = encode(makePicture(16, 32, 1, Content::Gradient), {});
    Buffer g(jpeg);
    std::vector<uint8_t> rows(g.stride() * 16);
    ASSERT_EQ(jpgDecodeToDib(g.h, 16, rows.data(), g.header()), JPG_OK);
    const auto* table = reinterpret_cast<const RGBQUAD*>(g.dib.data() + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(table[i].rgbBlue, i);
        ASSERT_EQ(table[i].rgbGreen, i);
        ASSERT_EQ(table[i].rgbRed, i);
        ASSERT_EQ(table[i].rgbReserved, 0);
    }
    // Entry 0 of the grey table has blue 0, so a rewritten table would turn the byte checked below
    // from 0x5A back to 0.
    std::memset(g.dib.data() + sizeof(BITMAPINFOHEADER), 0x5A, 1024);
    ASSERT_EQ(jpgDecodeToDib(g.h, 16, rows.data(), g.header()), JPG_OK);
    EXPECT_EQ(g.dib[sizeof(BITMAPINFOHEADER)], 0x5A);
}

// Consecutive calls deliver consecutive lines, whether or not a call ends on an MCU row.
TEST(LayoutTest, ChunkedCallsEqualOneCall) {
    const struct {
        int channels, h0, v0;
        std::vector<int> chunks;  // repeated until the picture is delivered
    } cases[] = {{3, 2, 2, {16}}, {3, 2, 2, {5}},     {3, 2, 2, {1, 7, 20}},
                 {3, 2, 1, {3}},  {1, 1, 1, {13, 2}}, {3, 1, 2, {17}}};
    for (const auto& c : cases) {
        Bytes jpeg =
            encode(makePicture(40, 45, c.channels, Content::Noise), {.h0 = c.h0, .v0 = c.v0});
        for (bool bottomUp : {false, true}) {
            Buffer whole(jpeg), parts(jpeg);
            size_t stride = whole.stride();
            // The single call is decoded top-down as the reference. A 40-pixel row is 120 or 40
            // bytes, without padding, so whole buffers can be compared.
            whole.header()->biHeight = -45;
            std::vector<uint8_t> a(stride * 45), b(stride * 45);
            ASSERT_EQ(jpgDecodeToDib(whole.h, 45, a.data(), whole.header()), JPG_OK);
            parts.header()->biHeight = bottomUp ? 45 : -45;
            int line = 0;
            for (size_t i = 0; line < 45; ++i) {
                int n = std::min(c.chunks[i % c.chunks.size()], 45 - line);
                std::vector<uint8_t> rows(stride * n);
                ASSERT_EQ(jpgDecodeToDib(parts.h, n, rows.data(), parts.header()), JPG_OK);
                for (int r = 0; r < n; ++r) {
                    // A bottom-up call puts its first line in its last row.
                    const uint8_t* src = rows.data() + stride * (bottomUp ? n - 1 - r : r);
                    std::memcpy(b.data() + stride * (line + r), src, stride);
                }
                line += n;
            }
            EXPECT_EQ(a, b) << "chunk " << c.chunks[0] << " bottom-up " << bottomUp;
            // All 45 lines are delivered by now, so one more request must report the end instead
            // of success.
            std::vector<uint8_t> more(stride);
            EXPECT_EQ(jpgDecodeToDib(parts.h, 1, more.data(), parts.header()), JPG_E_END);
        }
    }
}

TEST(LayoutTest, RequestBeyondTheLastLineWritesOnlyTheRemainder) {
    Bytes jpeg = encode(makePicture(17, 17, 3, Content::Mixed), {.h0 = 2, .v0 = 2});
    Buffer exact(jpeg), over(jpeg);
    size_t stride = exact.stride();
    std::vector<uint8_t> a(stride * 17, 0xCD), b(stride * 40, 0xCD);
    ASSERT_EQ(jpgDecodeToDib(exact.h, 17, a.data(), exact.header()), JPG_OK);
    ASSERT_EQ(jpgDecodeToDib(over.h, 40, b.data(), over.header()), JPG_OK);
    EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size()));
    for (size_t i = a.size(); i < b.size(); ++i)
        ASSERT_EQ(b[i], 0xCD) << "byte " << i;
}

// Sample lines for the line converters, padded as the decoder pads its planes.
struct Lines {
    static constexpr int kWidth = 96;
    alignas(64) uint8_t y[kWidth + jpeg::kPlanePad] = {};
    alignas(64) uint8_t cb[kWidth + jpeg::kPlanePad] = {};
    alignas(64) uint8_t cr[kWidth + jpeg::kPlanePad] = {};
    // Covers the padding too, so a converter that reads past the width still meets the same value.
    void fill(int yv, int cbv, int crv) {
        std::memset(y, yv, sizeof(y));
        std::memset(cb, cbv, sizeof(cb));
        std::memset(cr, crv, sizeof(cr));
    }
    void convert(int tier, bool half, uint8_t* dst, int width) const {
        jpeg::jpgYccLineFor(tier, half)(y, cb, cr, dst, width);
    }
};

TEST(LayoutTest, TablesHoldTheirPinnedEnds) {
    const auto& t = jpeg::jpgYccTables;
    // Entries are rounded products of the sample minus 128: blue from cb is 1.772 * -128 = -226.8,
    // stored as -227, and red from cr is 1.402 * 127 = 178.05, stored as 178. Tables 1 and 2 hold
    // the green shares of cb and cr.
    EXPECT_EQ(t[0][0], -227);
    EXPECT_EQ(t[0][255], 225);
    EXPECT_EQ(t[1][0], 44);
    EXPECT_EQ(t[1][255], -44);
    EXPECT_EQ(t[2][0], 91);
    EXPECT_EQ(t[2][255], -91);
    EXPECT_EQ(t[3][0], -179);
    EXPECT_EQ(t[3][255], 178);
    for (const auto& table : t)
        EXPECT_EQ(table[128], 0);
    EXPECT_EQ(jpeg::jpgClampByte[-512], 0);
    EXPECT_EQ(jpeg::jpgClampByte[-1], 0);
    EXPECT_EQ(jpeg::jpgClampByte[0], 0);
    EXPECT_EQ(jpeg::jpgClampByte[200], 200);
    EXPECT_EQ(jpeg::jpgClampByte[255], 255);
    EXPECT_EQ(jpeg::jpgClampByte[767], 255);
    // Indices are 10-bit values, and the result is offset by 128: 512 and above stand for index -
    // 1024, so 1023 is -1 and gives 127, and 896 is -128 and gives 0.
    const struct {
        int index, value;
    } limits[] = {{0, 128}, {127, 255}, {128, 255}, {511, 255},
                  {512, 0}, {895, 0},   {896, 0},   {1023, 127}};
    for (const auto& l : limits)
        EXPECT_EQ(jpeg::jpgRangeLimit[l.index], l.value) << l.index;
}

TEST(LayoutTest, YccConversionPinnedValues) {
    // The last case pins the separate rounding of the green shares: 255 - 44 - 91 = 120, where the
    // unrounded sum, about 120.6, would round to 121. Constant lines let one expected colour serve
    // both values of half.
    const struct {
        int y, cb, cr;
        int b, g, r;
    } cases[] = {{128, 128, 128, 128, 128, 128},
                 {100, 128, 228, 100, 29, 240},
                 {76, 85, 255, 0, 0, 254},
                 {255, 255, 255, 255, 120, 255}};
    for (int tier = 0; tier <= jpeg::jpgBestTier(); ++tier) {
        for (bool half : {false, true}) {
            for (const auto& c : cases) {
                Lines lines;
                lines.fill(c.y, c.cb, c.cr);
                uint8_t row[3 * Lines::kWidth];
                lines.convert(tier, half, row, Lines::kWidth);
                for (int x = 0; x < Lines::kWidth; ++x) {
                    ASSERT_EQ(row[3 * x], c.b) << "tier " << tier << " y " << c.y << " x " << x;
                    ASSERT_EQ(row[3 * x + 1], c.g) << "tier " << tier << " y " << c.y;
                    ASSERT_EQ(row[3 * x + 2], c.r)
                        << "tier " << tier << " y " << c.y << " x " << x << " half " << half;
                }
            }
        }
    }
}

TEST(LayoutTest, VectorColourConversionEqualsTablesForEverySample) {
    // Without a vector tier the loop does not run, and the test passes with nothing compared.
    for (int tier = jpeg::kTierSse2; tier <= jpeg::jpgBestTier(); ++tier) {
        for (int cb = 0; cb < 256; ++cb) {
            // The 96 cr values from cr0, wrapping at 256, overlap the next start 64 higher. Outer
            // passes cb and 255 - cb complement each other's line halves, so between them each
            // pair of cb and cr occurs at some index.
            for (int cr0 = 0; cr0 < 256; cr0 += 64) {
                Lines lines;
                for (int i = 0; i < Lines::kWidth; ++i) {
                    lines.y[i] = static_cast<uint8_t>((i * 37 + cb) & 255);
                    lines.cb[i] = static_cast<uint8_t>(i < 48 ? cb : 255 - cb);
                    lines.cr[i] = static_cast<uint8_t>(cr0 + i);
                }
                // Whole steps and a short last piece through the scratch path.
                for (int width : {Lines::kWidth, 37}) {
                    for (bool half : {false, true}) {
                        uint8_t a[3 * Lines::kWidth], b[3 * Lines::kWidth];
                        // Equal fills let the comparison cover whole rows: at width 37 the 177
                        // bytes after the first 111 must match as well.
                        std::memset(a, 0x11, sizeof(a));
                        std::memset(b, 0x11, sizeof(b));
                        lines.convert(jpeg::kTierPortable, half, a, width);
                        lines.convert(tier, half, b, width);
                        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)))
                            << "tier " << tier << " cb " << cb << " width " << width << " half "
                            << half;
                    }
                }
            }
        }
    }
}

TEST(LayoutTest, ShortLineLeavesTheRestOfTheRowAlone) {
    Lines lines;
    lines.fill(128, 128, 128);
    for (int tier = 0; tier <= jpeg::jpgBestTier(); ++tier) {
        for (int width : {1, 5, 16, 17, 33}) {
            uint8_t row[3 * Lines::kWidth];
            std::memset(row, 0xEE, sizeof(row));
            lines.convert(tier, true, row, width);
            // Neutral chroma makes each written byte 128. Width 33 must write exactly 99 bytes,
            // and the 189 after them keep 0xEE.
            for (int i = 0; i < 3 * Lines::kWidth; ++i) {
                ASSERT_EQ(row[i], i < 3 * width ? 128 : 0xEE)
                    << "tier " << tier << " width " << width << " byte " << i;
            }
        }
    }
}

}  // namespace
}  // namespace tespview::jpegtest
