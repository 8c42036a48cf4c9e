// JPEG pictures made by libjpeg-turbo, converted to packed bitmaps and picture objects.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TestBitmaps.h"
#include "imaging/BitmapHeader.h"
#include "imaging/JpegPicture.h"
#include "imaging/JpegProbe.h"
#include "imaging/JpegToDib.h"

namespace tespview::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds a gradient and compresses it at quality 90, colour with chroma stored at half resolution
// both ways. An empty vector means that the encoder failed, so a caller that needs a real picture
// can test for that.
Bytes makeJpeg(int width, int height, bool grey) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * (grey ? 1 : 3));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Smooth content keeps the two decoders' rounding differences small.
            size_t i = static_cast<size_t>(y) * width + x;
            if (grey) {
                pixels[i] = static_cast<uint8_t>(x + y);
            } else {
                // These bytes wrap for x from 256 and y from 128, which puts hard edges into large
                // pictures. The pictures compared with the reference decoder are at most 162 by
                // 120, so they stay free of such jumps.
                pixels[3 * i] = static_cast<uint8_t>(x);
                pixels[3 * i + 1] = static_cast<uint8_t>(y * 2);
                pixels[3 * i + 2] = static_cast<uint8_t>(200 - y / 2);
            }
        }
    }
    tjhandle tj = tjInitCompress();
    // A null pointer with size 0 lets the library allocate the output itself. That memory must go
    // back through tjFree, after the bytes have been copied into the vector.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(tj, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_BGR, &out,
                         &size, grey ? TJSAMP_GRAY : TJSAMP_420, 90, 0);
    Bytes jpeg;
    if (rc == 0) {
        jpeg.assign(out, out + size);
    }
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

// The reference decoder's pixels, top-down, 3 or 1 bytes each; chroma upsampled by
// replication, which keeps it within rounding of this project's decoder.
Bytes referenceDecode(const Bytes& jpeg, int width, int height, bool grey) {
    // The pitch of 0 passed below means tightly packed rows, so the buffer has no room for padding
    // and needs none.
    Bytes pixels(static_cast<size_t>(width) * height * (grey ? 1 : 3));
    tjhandle tj = tjInitDecompress();
    tjDecompress2(tj, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height,
                  grey ? TJPF_GRAY : TJPF_BGR, TJFLAG_FASTUPSAMPLE);
    tjDestroy(tj);
    return pixels;
}

// Largest difference between the bitmap's bottom-up padded rows and top-down reference rows.
int largestDifference(const uint8_t* rows, uint32_t stride, const Bytes& reference, int width,
                      int height, int bytesPerPixel) {
    int worst = 0;
    for (int y = 0; y < height; ++y) {
        // Row y from the top is stored as row height - 1 - y: in a picture 50 rows high, the top
        // row is storage row 49. The inner loop stops at the last pixel byte, so padding is not
        // compared.
        const uint8_t* row = rows + static_cast<size_t>(height - 1 - y) * stride;
        const uint8_t* ref = reference.data() + static_cast<size_t>(y) * width * bytesPerPixel;
        for (int i = 0; i < width * bytesPerPixel; ++i) {
            worst = std::max(worst, std::abs(row[i] - ref[i]));
        }
    }
    return worst;
}

TEST(JpegToDibTest, LayoutOfColourAndGreyBitmaps) {
    struct Case {
        int width;
        int height;
        bool grey;
        uint32_t stride;
        uint32_t total;
    };
    // Strides round up to a multiple of four: 162 * 3 = 486 becomes 488, and 101 becomes 104. Grey
    // bitmaps also carry a table of 256 entries of 4 bytes, the 1024 in their totals.
    const Case cases[] = {
        {160, 120, false, 480, 40 + 57600},
        {162, 120, false, 488, 40 + 488 * 120},
        {100, 50, true, 100, 40 + 1024 + 100 * 50},
        {101, 50, true, 104, 40 + 1024 + 104 * 50},
    };
    // One buffer serves all cases. A result points into it, so each conversion overwrites the
    // picture of the one before.
    DibBuffer buffer;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.grey ? " grey" : " colour"));
        Bytes jpeg = makeJpeg(c.width, c.height, c.grey);
        ASSERT_FALSE(jpeg.empty());
        DibResult result;
        ASSERT_EQ(jpegToDib(jpeg, 7, &result, false, buffer), 1);
        EXPECT_EQ(result.bits, buffer.data());
        EXPECT_EQ(result.size, c.total);
        // The channel number is passed through from the call unchanged.
        EXPECT_EQ(result.channel, 7);
        ASSERT_NE(result.frameBitmap, nullptr);
        EXPECT_EQ(result.frameBitmap->width(), c.width);
        EXPECT_EQ(result.frameBitmap->height(), c.height);
        BitmapHeader h;
        ASSERT_TRUE(BitmapHeader::read(result.bits, result.size, &h));
        EXPECT_EQ(h.size, 40u);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.planes, 1);
        EXPECT_EQ(h.bitCount, c.grey ? 8 : 24);
        EXPECT_EQ(h.compression, 0u);
        EXPECT_EQ(h.imageSize, c.stride * c.height);
        if (c.grey) {
            int wrongEntries = 0;
            for (int i = 0; i < 256; ++i) {
                const uint8_t* e = result.bits + 40 + 4 * i;
                // Entry i must be the grey of value i, which makes a pixel's index its brightness.
                // The fourth byte of an entry is not checked.
                wrongEntries += e[0] != i || e[1] != i || e[2] != i;
            }
            EXPECT_EQ(wrongEntries, 0);
        }
        Bytes reference = referenceDecode(jpeg, c.width, c.height, c.grey);
        EXPECT_LE(largestDifference(result.bits + h.rowsOffset(), c.stride, reference, c.width,
                                    c.height, c.grey ? 1 : 3),
                  3);
    }
}

// A conversion clears what it writes, the row padding too, and leaves the rest of the buffer
// alone: an idle buffer is never touched.
TEST(JpegToDibTest, ConversionClearsOnlyTheBytesItWrites) {
    DibBuffer buffer;
    // Filling the buffer with a value other than 0 makes both faults visible: padding that was not
    // cleared, and bytes written beyond the result.
    std::memset(buffer.data(), 0xAB, buffer.size());
    const Bytes jpeg = makeJpeg(162, 120, false);  // rows of 486 bytes padded to 488
    DibResult result;
    ASSERT_EQ(jpegToDib(jpeg, 0, &result, false, buffer), 1);
    ASSERT_EQ(result.size, 40u + 488 * 120);
    int stalePadding = 0;
    for (int y = 0; y < 120; ++y) {
        // The first 486 bytes of a row are pixels, so bytes 486 and 487 are its padding.
        const uint8_t* row = result.bits + 40 + static_cast<size_t>(y) * 488;
        stalePadding += (row[486] != 0) + (row[487] != 0);
    }
    EXPECT_EQ(stalePadding, 0);
    // The first byte after the result and the last byte of the buffer stand for all that must stay
    // untouched.
    EXPECT_EQ(buffer.data()[result.size], 0xAB);
    EXPECT_EQ(buffer.data()[buffer.size() - 1], 0xAB);
}

TEST(JpegToDibTest, ExpandStretchesOnly640By240) {
    DibBuffer buffer;
    Bytes wide = makeJpeg(640, 240, false);
    DibResult plain;
    ASSERT_EQ(jpegToDib(wide, 0, &plain, false, buffer), 1);
    EXPECT_EQ(plain.size, 40u + 640 * 3 * 240);
    // A copy, because the next conversion writes into the same buffer and plain.bits would then
    // show the expanded picture.
    Bytes original(plain.bits, plain.bits + plain.size);

    ASSERT_NE(plain.frameBitmap, nullptr);
    EXPECT_EQ(plain.frameBitmap->height(), 240);

    DibResult expanded;
    ASSERT_EQ(jpegToDib(wide, 0, &expanded, true, buffer), 1);
    EXPECT_EQ(expanded.size, 40u + 640 * 3 * 480);
    ASSERT_NE(expanded.frameBitmap, nullptr);
    EXPECT_EQ(expanded.frameBitmap->width(), 640);
    EXPECT_EQ(expanded.frameBitmap->height(), 480);
    BitmapHeader h;
    BitmapHeader::read(expanded.bits, expanded.size, &h);
    EXPECT_EQ(h.width, 640);
    EXPECT_EQ(h.height, 480);
    EXPECT_EQ(h.imageSize, 640u * 3 * 480);
    // Every source row appears twice, in order; none is blended.
    const size_t stride = 640 * 3;
    int wrongRows = 0;
    for (int y = 0; y < 480; ++y) {
        // Storage rows 0 and 1 must both equal source row 0, rows 2 and 3 source row 1, and so on.
        // Both bitmaps are bottom-up, so the rows need no reversing.
        wrongRows += std::memcmp(expanded.bits + 40 + y * stride,
                                 original.data() + 40 + (y / 2) * stride, stride) != 0;
    }
    EXPECT_EQ(wrongRows, 0);

    Bytes other = makeJpeg(320, 240, false);
    DibResult unchanged;
    // The flag is set here too, yet a picture of another size comes out as it went in.
    ASSERT_EQ(jpegToDib(other, 0, &unchanged, true, buffer), 1);
    EXPECT_EQ(unchanged.size, 40u + 320 * 3 * 240);
}

TEST(JpegToDibTest, RefusesWhatItCannotConvert) {
    DibBuffer buffer;
    Bytes good = makeJpeg(64, 48, false);
    // The first third has its start marker but neither the rest of its data nor an end marker.
    Bytes truncated(good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 3));
    Bytes garbage(500, 0x5A);
    // 800 * 600 * 3 + 40 = 1440040 bytes, more than the 1327144 that a 768 by 576 picture takes
    // and that fill the buffer.
    Bytes tooLarge = makeJpeg(800, 600, false);
    Bytes widest = makeJpeg(768, 576, false);
    DibResult result;
    EXPECT_EQ(jpegToDib(good, 0, nullptr, false, buffer), 0);
    EXPECT_EQ(jpegToDib({}, 0, &result, false, buffer), 0);
    EXPECT_EQ(jpegToDib(garbage, 0, &result, false, buffer), 0);
    EXPECT_EQ(jpegToDib(tooLarge, 0, &result, false, buffer), 0);
    EXPECT_EQ(jpegToDib(truncated, 0, &result, false, buffer), 0);
    // The largest picture that fits fills the buffer exactly.
    ASSERT_EQ(jpegToDib(widest, 0, &result, false, buffer), 1);
    EXPECT_EQ(result.size, kDibBufferSize);
}

TEST(JpegToDibTest, StretchRefusesAWrongSource) {
    DibBuffer buffer;
    Bytes jpeg = makeJpeg(320, 240, false);
    DibResult result;
    ASSERT_EQ(jpegToDib(jpeg, 0, &result, false, buffer), 1);
    // Kept for comparison, because stretchDib() works in place on the buffer.
    Bytes original(result.bits, result.bits + result.size);
    uint32_t size = 0;
    std::unique_ptr<platform::DeviceBitmap> none;
    // The bitmap pointer is null, so there is no source to stretch. The next call has a bitmap,
    // but claims a width of 640 for one that is 320 wide; both count as a wrong source.
    EXPECT_EQ(stretchDib(none, buffer.data(), buffer.size(), &size, 320, 240, 640, 480), -1);
    EXPECT_EQ(
        stretchDib(result.frameBitmap, buffer.data(), buffer.size(), &size, 640, 240, 640, 480),
        -1);
    // No room for the larger picture: refused, the source stays as it was.
    EXPECT_EQ(
        stretchDib(result.frameBitmap, buffer.data(), original.size(), &size, 320, 240, 640, 480),
        -2);
    // The buffer was said to hold 230440 bytes, while 640 by 480 needs 921640. The room must be
    // checked before anything is written, or the source would be lost.
    EXPECT_TRUE(std::equal(original.begin(), original.end(), buffer.data()));
    EXPECT_EQ(result.frameBitmap->width(), 320);
    // Shrinking takes the pixel under each target pixel's centre: every other line and column.
    ASSERT_EQ(
        stretchDib(result.frameBitmap, buffer.data(), buffer.size(), &size, 320, 240, 160, 120), 0);
    EXPECT_EQ(size, 40u + 160 * 3 * 120);
    // The device bitmap is passed by reference and replaced by one of the new size, so it stays in
    // step with the packed rows.
    EXPECT_EQ(result.frameBitmap->width(), 160);
    EXPECT_EQ(result.frameBitmap->height(), 120);
    int wrong = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            // Target pixel x has its centre at (x + 0.5) * 2 = 2x + 1, so columns come from odd
            // positions. Rows follow the same rule counted from the top, and odd top rows of a
            // 240-row picture are the even storage rows. Strides are 480 bytes for the target and
            // 960 for the source.
            const uint8_t* got = buffer.data() + 40 + y * 480 + 3 * x;
            // Bottom-up rows: storage row y is top row 119 - y, which takes top row 239 - 2y.
            const uint8_t* want = original.data() + 40 + (2 * y) * 960 + 3 * (2 * x + 1);
            wrong += std::memcmp(got, want, 3) != 0;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(JpegToDibTest, FetchedPicturesCarryTheirChannel) {
    Bytes jpeg = makeJpeg(64, 48, false);
    protocol::PictureBuffer picture;
    // The picture owns its bytes; length says how many of them count.
    picture.data = std::make_unique<uint8_t[]>(jpeg.size());
    std::copy(jpeg.begin(), jpeg.end(), picture.data.get());
    picture.length = static_cast<int32_t>(jpeg.size());
    picture.channel = 3;
    DibBuffer buffer;
    DibResult result;
    ASSERT_EQ(jpegToDib(&picture, &result, false, buffer), 1);
    EXPECT_EQ(result.channel, 3);
    EXPECT_EQ(result.size, 40u + 192 * 48);
    JpegProbe probe;
    ASSERT_EQ(probeJpeg(&picture, &probe), 1);
    EXPECT_EQ(probe.width, 64);
    auto object = makePictureObject(&picture);
    // From here on the object is checked against jpeg, which is the sender's byte sequence and not
    // a new encoding.
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->jpegBytes(), jpeg);

    // A missing picture, and one whose length says it is empty.
    protocol::PictureBuffer empty;
    picture.length = 0;
    // The last of the three still holds its data, so a length of 0 alone must be enough for a
    // refusal.
    const protocol::PictureBuffer* refused[] = {nullptr, &empty, &picture};
    for (const protocol::PictureBuffer* p : refused) {
        EXPECT_EQ(jpegToDib(p, &result, false, buffer), 0);
        EXPECT_EQ(probeJpeg(p, &probe), 0);
        EXPECT_EQ(makePictureObject(p), nullptr);
    }
}

// Gives each test a temporary directory of its own for the files it saves, and removes it with its
// contents afterwards.
class PictureObjectTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = test::makeTempDir(); }
    void TearDown() override { test::removeTree(dir_); }
    std::string dir_;
};

TEST_F(PictureObjectTest, HoldsTheJpegAndGivesItsBitmap) {
    for (bool grey : {false, true}) {
        SCOPED_TRACE(grey ? "grey" : "colour");
        Bytes jpeg = makeJpeg(90, 60, grey);
        auto picture = makePictureObject(jpeg);
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), 90);
        EXPECT_EQ(picture->height(), 60);
        EXPECT_EQ(picture->jpegBytes(), jpeg);
        Bytes packed = picture->bitmap();
        BitmapHeader h;
        ASSERT_TRUE(BitmapHeader::read(packed.data(), packed.size(), &h));
        // The object's bitmap has 24 bits for grey pictures too, unlike jpegToDib(), which gives
        // those 8 bits and a colour table.
        EXPECT_EQ(h.bitCount, 24);
        // 90 * 3 = 270 bytes a row, padded to 272, and no colour table between the header and the
        // rows.
        ASSERT_EQ(packed.size(), 40u + 272 * 60);
        // Decoded as colour in both passes; for a grey JPEG the reference decoder then writes
        // three equal channels, which matches the 24-bit bitmap.
        Bytes reference = referenceDecode(jpeg, 90, 60, false);
        EXPECT_LE(largestDifference(packed.data() + 40, 272, reference, 90, 60, 3), 3);
    }
}

TEST_F(PictureObjectTest, SavesAsJpegOrBmp) {
    Bytes jpeg = makeJpeg(90, 60, false);
    auto picture = makePictureObject(jpeg);
    ASSERT_NE(picture, nullptr);

    std::string jpgPath = dir_ + "/copy.jpg";
    ASSERT_TRUE(picture->saveAs(jpgPath));
    std::ifstream jpgFile(jpgPath, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as the declaration
    // of a function.
    Bytes saved((std::istreambuf_iterator<char>(jpgFile)), std::istreambuf_iterator<char>());
    // Saving as JPEG writes the held bytes as they are; decoding and encoding again would change
    // them.
    EXPECT_EQ(saved, jpeg);

    // ffmpeg reads the BMP file back: the same pixels as the object's bitmap.
    std::string bmpPath = dir_ + "/copy.BMP";
    ASSERT_TRUE(picture->saveAs(bmpPath));
    // The file is the packed bitmap behind a file header of 14 bytes: 14 + 40 + 16320 = 16374.
    EXPECT_EQ(std::filesystem::file_size(bmpPath), 14u + 40 + 272 * 60);
    auto frames = test::decodeFrames(bmpPath, 90, 60);
    ASSERT_EQ(frames.size(), 1u);
    Bytes packed = picture->bitmap();
    EXPECT_EQ(largestDifference(packed.data() + 40, 272, frames[0], 90, 60, 3), 0);

    // Saving does not create a missing directory; it reports failure.
    EXPECT_FALSE(picture->saveAs(dir_ + "/missing/copy.bmp"));
}

TEST_F(PictureObjectTest, NoObjectForBytesTheDecoderRefuses) {
    EXPECT_EQ(makePictureObject({}), nullptr);
    Bytes garbage(300, 0x11);
    EXPECT_EQ(makePictureObject(garbage), nullptr);

    // A small picture whose frame header declares 40000 x 40000: its bitmap would take
    // gigabytes, so no object holds it.
    Bytes huge = makeJpeg(16, 16, false);
    // The marker of a baseline frame header. After it come two length bytes and the sample
    // precision, which puts the height at offset 5 and the width at offset 7.
    const uint8_t frameMarker[] = {0xFF, 0xC0};
    auto sof =
        std::search(huge.begin(), huge.end(), std::begin(frameMarker), std::end(frameMarker));
    ASSERT_NE(sof, huge.end());
    const size_t at = static_cast<size_t>(sof - huge.begin());
    for (size_t k : {at + 5, at + 7}) {
        // Both sizes are stored with the high byte first: 40000 is 156 * 256 + 64. At 3 bytes a
        // pixel the bitmap would take 4.8 billion bytes, more than a 32-bit size can express.
        huge[k] = 40000 >> 8;
        huge[k + 1] = 40000 & 0xFF;
    }
    EXPECT_EQ(makePictureObject(huge), nullptr);
}

}  // namespace
}  // namespace tespview::imaging
