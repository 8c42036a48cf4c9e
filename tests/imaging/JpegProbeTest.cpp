// Reading picture sizes from JPEG headers, with and without the server's segment.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/JpegProbe.h"

namespace tespview::imaging {
namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// APP0 segment of the server: length, "QX", camera byte at offset 7, width and height at 34.
Bytes serverSegment(uint8_t camera, int width, int height, size_t length = 38) {
    Bytes s(length, 0);
    s[0] = 0xFF;
    s[1] = 0xE0;
    s[2] = 0;
    s[3] = static_cast<uint8_t>(length - 2);
    s[4] = 'Q';
    s[5] = 'X';
    s[7] = camera;
    if (length >= 38) {
        s[34] = static_cast<uint8_t>(width >> 8);
        s[35] = static_cast<uint8_t>(width);
        s[36] = static_cast<uint8_t>(height >> 8);
        s[37] = static_cast<uint8_t>(height);
    }
    return s;
}

Bytes jfifSegment() {
    return {0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
}

// Baseline frame header: height at offset 5, width at 7.
Bytes frameHeader(int width, int height) {
    return {0xFF,
            0xC0,
            0,
            11,
            8,
            static_cast<uint8_t>(height >> 8),
            static_cast<uint8_t>(height),
            static_cast<uint8_t>(width >> 8),
            static_cast<uint8_t>(width),
            1,
            1,
            0x11,
            0};
}

Bytes picture(const Bytes& app0, const Bytes& frame, bool end = true) {
    // Grown from empty: GCC 12 at -O3 warns falsely (-Warray-bounds) when a vector made of
    // two bytes is appended to.
    Bytes p;
    append(p, {0xFF, 0xD8});
    append(p, app0);
    append(p, frame);
    append(p, {0xFF, 0xDA, 0, 2, 0x12, 0x34});
    if (end) {
        append(p, {0xFF, 0xD9});
    }
    return p;
}

TEST(JpegProbeTest, ServerSegmentGivesCameraAndSize) {
    Bytes p = picture(serverSegment(3, 704, 480), frameHeader(640, 480));
    JpegProbe probe;
    ASSERT_EQ(probeJpeg(p, &probe), 1);
    EXPECT_TRUE(probe.serverSegment);
    EXPECT_EQ(probe.camera, 3);
    EXPECT_EQ(probe.width, 704);
    EXPECT_EQ(probe.height, 480);
    EXPECT_EQ(probe.frameWidth, 640);
    EXPECT_EQ(probe.frameHeight, 480);
}

TEST(JpegProbeTest, WithoutServerSegmentTheFrameSizeCounts) {
    // A server segment counts only with 38 bytes from its marker to the end of the picture.
    Bytes lateSegment{0xFF, 0xD8};
    append(lateSegment, frameHeader(320, 240));
    append(lateSegment, serverSegment(3, 704, 480, 20));
    append(lateSegment, {0xFF, 0xD9});
    for (const Bytes& p : {picture(jfifSegment(), frameHeader(320, 240)), lateSegment}) {
        JpegProbe probe;
        ASSERT_EQ(probeJpeg(p, &probe), 1);
        EXPECT_FALSE(probe.serverSegment);
        EXPECT_EQ(probe.camera, 0);
        EXPECT_EQ(probe.width, 320);
        EXPECT_EQ(probe.height, 240);
    }
}

TEST(JpegProbeTest, RefusesIncompletePictures) {
    Bytes noStart = picture(jfifSegment(), frameHeader(320, 240));
    noStart[1] = 0xD9;
    Bytes shortFrame{0xFF, 0xD8};
    append(shortFrame, jfifSegment());
    append(shortFrame, {0xFF, 0xC0, 0, 11, 8, 0});  // cut inside the header
    Bytes tail = shortFrame;
    append(tail, {0xFF, 0xD9});  // frame header holds 8 bytes up to the end
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"no start marker", noStart},
        {"no APP0", picture({}, frameHeader(320, 240))},
        {"no frame header", picture(jfifSegment(), {})},
        {"no end marker", picture(jfifSegment(), frameHeader(320, 240), false)},
        {"frame header cut short", tail},
        {"only the start marker", {0xFF, 0xD8}},
    };
    for (const Case& c : cases) {
        JpegProbe probe;
        probe.width = 77;
        EXPECT_EQ(probeJpeg(c.bytes, &probe), 0) << c.what;
        EXPECT_EQ(probe.width, 77) << c.what;
    }
    Bytes good = picture(jfifSegment(), frameHeader(320, 240));
    EXPECT_EQ(probeJpeg(good, nullptr), 0);
}

}  // namespace
}  // namespace tespview::imaging
