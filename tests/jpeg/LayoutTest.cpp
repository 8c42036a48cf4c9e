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

struct Buffer {
    JpgDecoder* h = nullptr;
    std::vector<uint8_t> dib = std::vector<uint8_t>(sizeof(BITMAPINFOHEADER) + 1024, 0);
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(dib.data()); }
    explicit Buffer(const Bytes& jpeg) {
        EXPECT_EQ(jpgOpenMemory(jpeg.data(), static_cast<int32_t>(jpeg.size()), 0, &h), JPG_OK);
        EXPECT_EQ(jpgDecodeToDib(h, 0, nullptr, header()), JPG_OK);
    }
    ~Buffer() { jpgClose(h); }
    size_t stride() { return ((header()->biBitCount / 8) * header()->biWidth + 3) & ~3u; }
};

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

// A decoder record holding one 8x8 MCU of given samples, to drive the write stages directly.
struct OneBlock {
    JpgDecoder d{};
    alignas(16) int16_t y[64], cb[64], cr[64];
    const int16_t* ptr[4];
    int map[4] = {0, 1, 2, 3};
    OneBlock() {
        d.hmax = d.vmax = 1;
        d.nf = 3;
        ptr[0] = y;
        ptr[1] = cb;
        ptr[2] = cr;
        ptr[3] = y;
        d.blockPtr = ptr;
        d.blockMap = map;
        d.hv = 1;
        for (int k = 0; k < 4; ++k)
            d.views[k] = jpeg::JpgView{ptr[k], 0, 0, 0, 0};
    }
    // Writes count columns of the block as BGR into row.
    void write(jpeg::JpgWriteFn fn, uint8_t* row, int count, int lines = 8) {
        jpeg::JpgOutput out{};
        out.width = 8;
        out.lines = lines;
        out.bitsPerPixel = 24;
        out.components = 3;
        out.stride = 24;
        out.row = row;
        fn(&d, out, 0, count);
    }
};

TEST(LayoutTest, TablesHoldTheirPinnedEnds) {
    const auto& t = jpeg::jpgYccTables;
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
    const struct {
        int index, value;
    } limits[] = {{0, 128}, {127, 255}, {128, 255}, {511, 255},
                  {512, 0}, {895, 0},   {896, 0},   {1023, 127}};
    for (const auto& l : limits)
        EXPECT_EQ(jpeg::jpgRangeLimit[l.index], l.value) << l.index;
}

TEST(LayoutTest, YccConversionPinnedValues) {
    const struct {
        int y, cb, cr;
        int b, g, r;
    } cases[] = {{128, 128, 128, 128, 128, 128},
                 {100, 128, 228, 100, 29, 240},
                 {76, 85, 255, 0, 0, 254},
                 {255, 255, 255, 255, 120, 255}};
    for (int tier = 0; tier <= jpeg::jpgBestTier(); ++tier) {
        for (const auto& c : cases) {
            OneBlock blk;
            for (int i = 0; i < 64; ++i) {
                blk.y[i] = static_cast<int16_t>(c.y);
                blk.cb[i] = static_cast<int16_t>(c.cb);
                blk.cr[i] = static_cast<int16_t>(c.cr);
            }
            uint8_t row[8 * 24];
            blk.write(jpeg::jpgYccWriterFor(tier), row, 8);
            EXPECT_EQ(row[0], c.b) << "tier " << tier << " y " << c.y;
            EXPECT_EQ(row[1], c.g) << "tier " << tier << " y " << c.y;
            EXPECT_EQ(row[2], c.r) << "tier " << tier << " y " << c.y;
        }
    }
}

TEST(LayoutTest, VectorColourConversionEqualsTablesForEverySample) {
    for (int tier = jpeg::kTierSse2; tier <= jpeg::jpgBestTier(); ++tier) {
        for (int cb = 0; cb < 256; ++cb) {
            for (int cr0 = 0; cr0 < 256; cr0 += 64) {
                OneBlock blk;
                for (int i = 0; i < 64; ++i) {
                    blk.y[i] = static_cast<int16_t>((i * 37 + cb) & 255);
                    blk.cb[i] = static_cast<int16_t>(cb);
                    blk.cr[i] = static_cast<int16_t>(cr0 + i);
                }
                // Full rows and a short piece through the scratch path.
                for (int count : {8, 5}) {
                    uint8_t a[8 * 24], b[8 * 24];
                    std::memset(a, 0x11, sizeof(a));
                    std::memset(b, 0x11, sizeof(b));
                    blk.write(jpeg::jpgWriteYccPortable, a, count);
                    blk.write(jpeg::jpgYccWriterFor(tier), b, count);
                    ASSERT_EQ(0, std::memcmp(a, b, sizeof(a)))
                        << "tier " << tier << " cb " << cb << " count " << count;
                }
            }
        }
    }
}

TEST(LayoutTest, ShortPieceLeavesTheRestOfTheRowAlone) {
    OneBlock blk;
    for (int i = 0; i < 64; ++i)
        blk.y[i] = blk.cb[i] = blk.cr[i] = 128;
    for (int tier = 0; tier <= jpeg::jpgBestTier(); ++tier) {
        uint8_t row[8 * 24];
        std::memset(row, 0xEE, sizeof(row));
        blk.write(jpeg::jpgYccWriterFor(tier), row, 1, 2);
        for (int line = 0; line < 8; ++line) {
            for (int i = 0; i < 24; ++i) {
                bool written = line < 2 && i < 3;
                EXPECT_EQ(row[line * 24 + i], written ? 128 : 0xEE) << "tier " << tier;
            }
        }
    }
}

}  // namespace
}  // namespace tespview::jpegtest
