/*
 * Checks how packed bitmaps (a 40-byte header, a colour table and rows padded to 4 bytes) go into
 * and come out of a DeviceBitmap, and how a bitmap is stretched. packed() builds the buffers;
 * setRows() loads one and pixel() shows where its bytes landed. getRows() runs the other way: the
 * caller's buffer must already carry a header, whose size and depth decide what is written back.
 * Pixel row 0 is the top one, while a positive header height puts the bottom row first in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/DeviceBitmap.h"

using namespace tespview::platform;

namespace {

// A packed bitmap: header, colour table, rows of `stride` bytes as given (first row first).
std::vector<uint8_t> packed(int width, int height, uint16_t bits, const std::vector<uint8_t>& table,
                            const std::vector<uint8_t>& rows) {
    // The height goes into the header unchanged, so a negative one makes a top-down bitmap. The
    // length of `rows` is not compared with the header, which lets tests build buffers that
    // contradict themselves.
    BitmapHeader h;
    h.width = width;
    h.height = height;
    h.bitCount = bits;
    // Four bytes per entry: 1024 bytes of table give 256. An empty table gives 0, which at 8 bits
    // means a full table of 256 entries, not none.
    h.clrUsed = uint32_t(table.size() / 4);
    std::vector<uint8_t> out(BitmapHeader::kSize);
    h.write(out.data());
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// Entry i is the grey of level i, so a row byte and the colour it stands for carry the same
// number.
std::vector<uint8_t> greyTable() {
    std::vector<uint8_t> t;
    for (int i = 0; i < 256; ++i) {
        t.insert(t.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    return t;
}

// 3 × 2, 24 bits: stride 12 (9 bytes of pixels and 3 of padding).
const std::vector<uint8_t> kBottomRow = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
// Bytes run blue, green, red: 10, 11, 12 reads back as Colour{12, 11, 10}. The 18 pixel bytes of
// the two rows all differ, so a swapped row, pixel or channel shows up.
const std::vector<uint8_t> kTopRow = {10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

// A row is its bits rounded up to whole 4-byte units: 162 pixels of 24 bits take 486 bytes, hence
// a stride of 488. With clrUsed at 0, 24 bits have no table and lower depths have 2^bits entries.
TEST(BitmapHeader, SizesOfRowsAndColourTables) {
    struct Case {
        int width;
        uint16_t bits;
        uint32_t clrUsed;
        size_t stride;
        size_t entries;
    } cases[] = {
        {160, 24, 0, 480, 0}, {162, 24, 0, 488, 0}, {3, 24, 0, 12, 0},       {5, 8, 0, 8, 256},
        {8, 8, 2, 8, 2},      {1, 1, 0, 4, 2},      {640, 8, 300, 640, 256},  // a count above
                                                                              // 2^bits is capped
    };
    for (const auto& c : cases) {
        BitmapHeader h;
        h.width = c.width;
        h.bitCount = c.bits;
        h.clrUsed = c.clrUsed;
        EXPECT_EQ(h.stride(), c.stride) << c.width << "x" << c.bits;
        EXPECT_EQ(h.colourEntries(), c.entries) << c.width << "x" << c.bits;
        // The rows follow the header and the table: 5 pixels of 8 bits with a full table start at
        // 40 + 4 * 256 = 1064.
        EXPECT_EQ(h.rowsOffset(), 40 + 4 * c.entries);
    }
}

TEST(BitmapHeader, RoundTripsAndRefusesShortInput) {
    BitmapHeader h;
    h.width = 640;
    h.height = -480;
    h.bitCount = 24;
    h.imageSize = 921600;
    h.xPelsPerMeter = 3780;
    h.clrImportant = 7;
    uint8_t bytes[40];
    h.write(bytes);
    // 640 is 0x0280, so the low byte 0x80 comes first, at offset 4.
    EXPECT_EQ(bytes[4], 0x80);  // little-endian width
    EXPECT_EQ(bytes[5], 0x02);
    BitmapHeader back;
    ASSERT_TRUE(BitmapHeader::read(bytes, 40, &back));
    EXPECT_EQ(back.width, 640);
    EXPECT_EQ(back.height, -480);
    EXPECT_EQ(back.bitCount, 24);
    EXPECT_EQ(back.imageSize, 921600u);
    EXPECT_EQ(back.xPelsPerMeter, 3780);
    EXPECT_EQ(back.clrImportant, 7u);
    // One byte less than the header is refused on the count alone.
    EXPECT_FALSE(BitmapHeader::read(bytes, 39, &back));
    bytes[0] = 12;  // an old, smaller header
    EXPECT_FALSE(BitmapHeader::read(bytes, 40, &back));
}

TEST(DeviceBitmap, SetsAndReadsRowsInBothOrders) {
    auto b = DeviceBitmap::create(3, 2);
    ASSERT_TRUE(b);
    auto bottomUp = packed(3, 2, 24, {}, concat(kBottomRow, kTopRow));
    ASSERT_EQ(b->setRows(bottomUp.data(), bottomUp.size()), 2);
    // With a positive height, y = 1 is the first row in memory and y = 0 the last.
    EXPECT_EQ(b->pixel(0, 0), (Colour{12, 11, 10}));  // top-left: first pixel of the last row
    EXPECT_EQ(b->pixel(2, 1), (Colour{9, 8, 7}));

    // Both the sign of the height and the order of the rows are turned round, so the picture must
    // come out the same.
    auto topDown = packed(3, -2, 24, {}, concat(kTopRow, kBottomRow));
    auto other = DeviceBitmap::create(3, 2);
    ASSERT_EQ(other->setRows(topDown.data(), topDown.size()), 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(other->pixel(x, y), b->pixel(x, y));
        }
    }

    // Reading back gives the same bytes, padding cleared, image size filled in.
    std::vector<uint8_t> out = packed(3, 2, 0, {}, std::vector<uint8_t>(24, 0xEE));
    // The header asks for 0 bits, and getRows() settles on 24 and records it there. The 0xEE
    // filler would show up in any byte, padding included, that was left unwritten.
    ASSERT_EQ(b->getRows(out.data(), out.size()), 2);
    BitmapHeader h;
    ASSERT_TRUE(BitmapHeader::read(out.data(), out.size(), &h));
    EXPECT_EQ(h.bitCount, 24);
    EXPECT_EQ(h.imageSize, 24u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 40, out.end()), concat(kBottomRow, kTopRow));
}

TEST(DeviceBitmap, GreyRowsGoThroughTheColourTable) {
    // 5 × 2 grey: stride 8.
    std::vector<uint8_t> rows = {0, 64, 128, 200, 255, 0, 0, 0, 9, 8, 7, 6, 5, 0, 0, 0};
    auto grey = packed(5, 2, 8, greyTable(), rows);
    auto b = DeviceBitmap::create(5, 2);
    ASSERT_EQ(b->setRows(grey.data(), grey.size()), 2);
    // The first 8 bytes are the bottom row, so index 200 lands at (3, 1) and the 9 that opens the
    // second row at (0, 0).
    EXPECT_EQ(b->pixel(3, 1), (Colour{200, 200, 200}));
    EXPECT_EQ(b->pixel(0, 0), (Colour{9, 9, 9}));

    std::vector<uint8_t> back = packed(5, 2, 8, greyTable(), std::vector<uint8_t>(16, 0xEE));
    ASSERT_EQ(b->getRows(back.data(), back.size()), 2);
    // Skips the header and 256 entries of 4 bytes. Each grey has an exact entry in the table, so
    // the indices come back unchanged.
    EXPECT_EQ(std::vector<uint8_t>(back.begin() + 40 + 1024, back.end()), rows);

    // Colours read into a small table take the nearest entry.
    std::vector<uint8_t> blackRed = {0, 0, 0, 0, 0, 0, 255, 0};
    // By squared distance this colour is 4325 from red and 41300 from black, so it becomes index
    // 1. The next one is 7700 from black and 52325 from red, so it becomes index 0.
    b->setPixel(0, 0, {200, 30, 20});
    b->setPixel(1, 0, {40, 50, 60});
    std::vector<uint8_t> two = packed(5, 2, 8, blackRed, std::vector<uint8_t>(16, 0xEE));
    ASSERT_EQ(b->getRows(two.data(), two.size()), 2);
    const uint8_t* topRow = two.data() + 40 + 8 + 8;  // bottom-up: the top row comes second
    EXPECT_EQ(topRow[0], 1);
    EXPECT_EQ(topRow[1], 0);
}

TEST(DeviceBitmap, RefusesMalformedPackedBitmaps) {
    auto good = packed(3, 2, 24, {}, concat(kBottomRow, kTopRow));
    auto b = DeviceBitmap::create(3, 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    // This buffer and the next agree with their own headers; only the mismatch with the 3 × 2
    // target makes them wrong.
    cases.push_back({"wrong width", packed(4, 2, 24, {}, std::vector<uint8_t>(24))});
    cases.push_back({"wrong height", packed(3, 3, 24, {}, std::vector<uint8_t>(36))});
    cases.push_back({"16 bits", packed(3, 2, 16, {}, std::vector<uint8_t>(16))});
    // 8 bits without a colour count call for a table of 1024 bytes, far more than the 8 that
    // follow the header.
    cases.push_back({"no table room", packed(3, 2, 8, {}, std::vector<uint8_t>(8))});
    auto compressed = good;
    // Offset 16 holds the compression field, where 0 means plain rows.
    compressed[16] = 1;
    cases.push_back({"compressed", compressed});
    auto minHeight = good;
    // Offsets 8 to 11 hold the height, low byte first, giving 0x80000000. Its magnitude does not
    // fit an int32_t, so it cannot simply be negated like other top-down heights.
    minHeight[8] = 0, minHeight[9] = 0, minHeight[10] = 0, minHeight[11] = 0x80;
    cases.push_back({"height INT32_MIN", minHeight});
    for (auto& c : cases) {
        // Reading and writing must apply the same checks, since getRows() writes into the buffer
        // that the header describes.
        EXPECT_EQ(b->setRows(c.bytes.data(), c.bytes.size()), -1) << c.what;
        EXPECT_EQ(b->getRows(c.bytes.data(), c.bytes.size()), -1) << c.what;
    }
    EXPECT_EQ(b->setRows(nullptr, 100), -1);
    EXPECT_FALSE(DeviceBitmap::create(0, 5));
    EXPECT_FALSE(DeviceBitmap::create(5, DeviceBitmap::kMaxDimension + 1));
}

TEST(DeviceBitmap, StretchRepeatsAndDropsLinesWithoutBlending) {
    // Each source pixel is unique, so every target pixel tells where it came from.
    auto src = DeviceBitmap::create(4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            src->setPixel(x, y, {uint8_t(y * 16 + x), uint8_t(x * 10), uint8_t(y * 10)});
        }
    }
    struct Case {
        int width, height;
        std::vector<int> columns, rows;  // source column of each target column, row of each row
    } cases[] = {
        {4, 8, {0, 1, 2, 3}, {0, 0, 1, 1, 2, 2, 3, 3}},
        {4, 2, {0, 1, 2, 3}, {1, 3}},
        {8, 4, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 1, 2, 3}},
        {3, 3, {0, 2, 3}, {0, 2, 3}},  // 4 to 3: the line under no target centre is dropped
        {1, 1, {2}, {2}},
    };
    // The expected lines are those under the centres of the target pixels, floor((x + 0.5) *
    // source / target). For 4 to 2 that gives 1 and 3; for 4 to 3 it gives 0, 2 and 3.
    for (const auto& c : cases) {
        auto out = src->stretched(c.width, c.height);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->width(), c.width);
        ASSERT_EQ(out->height(), c.height);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(out->pixel(x, y), src->pixel(c.columns[x], c.rows[y]))
                    << c.width << "x" << c.height << " at " << x << "," << y;
            }
        }
    }
    EXPECT_FALSE(src->stretched(0, 4));
}

TEST(DeviceBitmap, StretchDoublesEveryRowOf640x240) {
    auto src = DeviceBitmap::create(640, 240);
    for (int y = 0; y < 240; ++y) {
        // The mark moves one column per row and carries the row number, so neighbouring rows
        // differ and a wrong source row is noticed.
        src->setPixel(y, y, {uint8_t(y), 1, 2});
    }
    auto out = src->stretched(640, 480);
    ASSERT_TRUE(out);
    for (int y = 0; y < 480; ++y) {
        ASSERT_EQ(0, std::memcmp(out->row(y), src->row(y / 2), 640 * 3)) << "row " << y;
    }
}
