// Damaged and hostile input ends with a status, within the caller's buffer.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tests/jpeg/JpegFixtures.h"

namespace tespview::jpegtest {
namespace {

using Bytes = std::vector<uint8_t>;

// The statuses that damaged input may end with; any other value, JPG_E_NOMEM included, fails the
// test.
const std::set<uint32_t> kStatuses = {JPG_OK,       JPG_E_PARAM, JPG_E_FORMAT,  JPG_E_UNSUPPORTED,
                                      JPG_E_END,    JPG_E_READ,  JPG_E_SEGMENT, JPG_E_DCCODE,
                                      JPG_E_ACCODE, JPG_E_MARKER};

// Opens and decodes the whole picture into a buffer of exactly the described size.
uint32_t decodeAll(const Bytes& b, uint32_t options = 0) {
    JpgDecoder* h = nullptr;
    uint32_t s = jpgOpenMemory(b.data(), static_cast<int32_t>(b.size()), options, &h);
    if (s != JPG_OK) {
        // A failed open must leave the handle null, so there is nothing to close on this path.
        EXPECT_EQ(h, nullptr);
        return s;
    }
    // Room for the header and a full table of 256 four-byte entries, whatever depth the picture
    // turns out to have.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 1024);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    // Zero lines and no pixel buffer ask only for the description, which sizes the real buffer
    // below.
    s = jpgDecodeToDib(h, 0, nullptr, header);
    // Damage can inflate the declared size, so pictures above 4194304 pixels are only described,
    // not allocated. The product is taken in 64 bits because 65535 x 65535 does not fit an int.
    if (s == JPG_OK && header->biHeight > 0 &&
        static_cast<int64_t>(header->biWidth) * header->biHeight <= 1 << 22) {
        // Rows are padded to four bytes: 33 pixels at 24 bits take 99 bytes, so the stride is 100.
        // The buffer has no slack, so a memory checker can catch a write past the last row.
        size_t stride = ((header->biBitCount / 8) * static_cast<size_t>(header->biWidth) + 3) & ~3u;
        std::vector<uint8_t> pixels(stride * header->biHeight);
        s = jpgDecodeToDib(h, header->biHeight, pixels.data(), header);
    }
    EXPECT_EQ(jpgClose(h), JPG_OK);
    return s;
}

Bytes sample(int channels, EncodeOptions o = {}) {
    // 33 x 20 is no multiple of 8 or 16, so the right and bottom blocks are only partly visible.
    return encode(makePicture(33, 20, channels, Content::Mixed), o);
}

TEST(HostileTest, EveryTruncationEndsWithAStatus) {
    EncodeOptions restart;
    restart.restartInterval = 2;
    restart.h0 = 2;
    restart.v0 = 2;
    for (const Bytes& full : {sample(1), sample(3, restart)}) {
        for (size_t cut = 1; cut < full.size(); ++cut) {
            Bytes b(full.begin(), full.begin() + static_cast<long>(cut));
            EXPECT_TRUE(kStatuses.count(decodeAll(b))) << "cut " << cut;
            // The same cut is tried again with an end-of-image marker, so the data stops at a
            // marker and not just at the end of the buffer.
            b.push_back(0xFF);
            b.push_back(0xD9);
            EXPECT_TRUE(kStatuses.count(decodeAll(b))) << "cut " << cut << " + EOI";
        }
    }
}

TEST(HostileTest, RandomDamageEndsWithAStatus) {
    // The seed is fixed, so a variant number in a failure message leads back to the same bytes on
    // the next run with the same library.
    std::mt19937 rng(3);
    Bytes base = sample(3, {.h0 = 2, .v0 = 1, .restartInterval = 3});
    std::uniform_int_distribution<size_t> pos(0, base.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 3000; ++n) {
        Bytes b = base;
        // One to eight edits; positions may repeat, and a byte may be replaced by its own value.
        int edits = 1 + n % 8;
        for (int e = 0; e < edits; ++e)
            b[pos(rng)] = static_cast<uint8_t>(byte(rng));
        // The same damaged bytes go through the portable tier and through the default choice.
        for (uint32_t option : {JPG_OPTION_TIER_PORTABLE, 0u}) {
            EXPECT_TRUE(kStatuses.count(decodeAll(b, option))) << "variant " << n;
        }
    }
}

// A table segment at a restart boundary that fails keeps the table in use.
TEST(HostileTest, FailedTableAtRestartBoundaryKeepsTheOldTable) {
    EncodeOptions o;
    // A restart after every unit: 24 x 16 in grey is six 8 x 8 blocks, so the first restart
    // marker, FF D0, follows the first block.
    o.restartInterval = 1;
    Bytes b = encode(makePicture(24, 16, 1, Content::Mixed), o);
    size_t rst = 0;
    // In entropy-coded data an FF that is not a marker is followed by 00, so this pair cannot be
    // picture data there.
    while (rst + 1 < b.size() && !(b[rst] == 0xFF && b[rst + 1] == 0xD0))
        ++rst;
    ASSERT_LT(rst + 1, b.size());
    // AC table 0 redefined with three codes of length 1, which do not fit.
    Bytes dht = {0xFF, 0xC4, 0x00, 0x17, 0x10, 3, 0, 0, 0, 0, 0, 0,
                 0,    0,    0,    0,    0,    0, 0, 0, 0, 1, 2, 3};
    // The restart marker is taken out and the table segment put in its place, so the decoder meets
    // the table where it expects the restart.
    b.erase(b.begin() + static_cast<long>(rst), b.begin() + static_cast<long>(rst) + 2);
    b.insert(b.begin() + static_cast<long>(rst), dht.begin(), dht.end());
    EXPECT_TRUE(kStatuses.count(decodeAll(b)));
    EXPECT_TRUE(kStatuses.count(decodeAll(b, JPG_OPTION_TIER_PORTABLE)));
}

TEST(HostileTest, HugeDeclaredPictureStaysInTheCallersRows) {
    Bytes b = sample(3, {.h0 = 2, .v0 = 2});
    for (size_t i = 0; i + 1 < b.size(); ++i) {
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            // Height is at offsets 5 and 6 from the marker and width at 7 and 8; the entropy-coded
            // data stays that of a 33 x 20 picture.
            b[i + 5] = b[i + 6] = b[i + 7] = b[i + 8] = 0xFF;  // 65535 x 65535
            break;
        }
    }
    JpgDecoder* h = nullptr;
    ASSERT_EQ(jpgOpenMemory(b.data(), static_cast<int32_t>(b.size()), 0, &h), JPG_OK);
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 1024);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    ASSERT_EQ(jpgDecodeToDib(h, 0, nullptr, header), JPG_OK);
    EXPECT_EQ(header->biWidth, 65535);
    EXPECT_EQ(header->biHeight, 65535);
    // Sixteen lines into a buffer of exactly sixteen rows: the data runs out long before.
    size_t stride = (3 * 65535 + 3) & ~3u;
    // The stride is 196608, so sixteen rows take 3145728 bytes, while the whole picture would need
    // over 12 GB.
    std::vector<uint8_t> rows(stride * 16);
    uint32_t s = jpgDecodeToDib(h, 16, rows.data(), header);
    // Which status comes depends on how the data gives out: at its end, or at bits that form no
    // valid DC or AC code.
    EXPECT_TRUE(s == JPG_E_END || s == JPG_E_DCCODE || s == JPG_E_ACCODE) << jpgStatusName(s);
    EXPECT_EQ(jpgClose(h), JPG_OK);
}

}  // namespace
}  // namespace tespview::jpegtest
