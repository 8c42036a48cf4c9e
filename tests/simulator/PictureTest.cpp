// Live pictures: real JPEGs of the asked size with the server's information segment.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "tests/simulator/Fixture.h"
#include "tools/simulator/Pictures.h"

namespace tespview::simulator::test {
namespace {

// Fetches live pictures over HTTP and checks them twice: as raw bytes, at fixed offsets in the
// JPEG header, and as pixels after decoding with TurboJPEG. The byte helpers read sizes and the
// frame counter from the information segment. The decoder returns plain RGB, so two pictures can
// be compared without that segment. Tests that need another picture size change the camera state
// first and then request the picture.
struct Decoded {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

// ok stays false if either the header or the pixel data cannot be read; the handle is released on
// both paths.
Decoded decode(const std::string& jpeg) {
    Decoded d;
    tjhandle h = tjInitDecompress();
    int sub = 0, space = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(h, data, jpeg.size(), &d.width, &d.height, &sub, &space) == 0) {
        // Three bytes per pixel, widened before multiplying: 640x480 needs 921600 bytes.
        d.rgb.resize(static_cast<std::size_t>(d.width) * d.height * 3);
        // Pitch 0 means rows without padding, which matches the buffer size above.
        d.ok = tjDecompress2(h, data, jpeg.size(), d.rgb.data(), d.width, 0, d.height, TJPF_RGB,
                             0) == 0;
    }
    tjDestroy(h);
    return d;
}

// High byte first: 0x02 0x80 gives 640. The casts keep bytes of 0x80 and above from turning
// negative, and at + 1 must lie inside the string.
int be16(const std::string& s, std::size_t at) {
    return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

TEST_F(SimulatorTest, LivePictureCarriesInformationSegmentAndFrameSize) {
    std::string conn = open("?image_size=640x480");
    RawReply r = command("GetLiveImage", conn);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(*r.header("content-type"), "image/jpeg");
    EXPECT_EQ(r.header("tessaline-channel"), nullptr);
    const std::string& j = r.body;
    ASSERT_GT(j.size(), 100u);
    EXPECT_EQ(j.substr(0, 4), "\xff\xd8\xff\xe0");
    // Offset 6 follows the start marker, the segment marker and the segment length, two bytes
    // each. Offsets written as 2 + n below count from the end of the start marker.
    EXPECT_EQ(j.substr(6, 2), "QX");
    EXPECT_EQ(j[2 + 7], 1);
    EXPECT_EQ(be16(j, 2 + 34), 640);
    EXPECT_EQ(be16(j, 2 + 36), 480);
    EXPECT_EQ(j.substr(j.size() - 2), "\xff\xd9");
    // The first baseline frame header gives the same size.
    std::size_t sof = j.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    // After the two marker bytes come a two-byte length and one precision byte, so height is at 5
    // and width at 7, the reverse of the segment's order.
    EXPECT_EQ(be16(j, sof + 5), 480);
    EXPECT_EQ(be16(j, sof + 7), 640);
    Decoded d = decode(j);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
}

TEST_F(SimulatorTest, SuccessivePicturesDiffer) {
    std::string conn = open("?image_size=160x120");
    Decoded first = decode(command("GetLiveImage", conn).body);
    Decoded second = decode(command("GetLiveImage", conn).body);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_NE(first.rgb, second.rgb);
    // "connection_id=" is 14 characters long, so the rest is the bare session id.
    EXPECT_EQ(sim_->session(conn.substr(14))->pictures, 2);
}

// Joins four bytes of seven bits each, highest first: 0, 0, 1, 5 gives 1 * 128 + 5 = 133.
uint32_t frameOf(const std::string& j) {
    uint32_t f = 0;
    for (int i = 0; i < 4; ++i) {
        f = (f << 7) | static_cast<unsigned char>(j[2 + kInfoFrameOffset + i]);
    }
    return f;
}

TEST_F(SimulatorTest, ContentRepeatsWithTheBarCycleWhileTheCounterGoesOn) {
    std::string conn = open("?image_size=160x120");
    std::vector<std::string> pictures;
    // Runs one step past the cycle, so that index kFrameCycle exists.
    for (uint32_t i = 0; i <= kFrameCycle; ++i) {
        pictures.push_back(command("GetLiveImage", conn).body);
    }
    EXPECT_EQ(frameOf(pictures[0]) + kFrameCycle, frameOf(pictures[kFrameCycle]));
    EXPECT_EQ(frameOf(pictures[0]) + 1, frameOf(pictures[1]));
    Decoded first = decode(pictures[0]);
    Decoded again = decode(pictures[kFrameCycle]);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(again.ok);
    // Compares pixels, because the JPEG bytes differ in the frame counter.
    EXPECT_EQ(first.rgb, again.rgb);
    EXPECT_NE(first.rgb, decode(pictures[1]).rgb);
}

TEST_F(SimulatorTest, CameraPictureSizeOverridesTheSessionSize) {
    CameraState c = sim_->camera(1);
    c.pictureWidth = 100;  // not a multiple of the block size
    c.pictureHeight = 50;
    // The edited local copy takes effect only through setCamera.
    sim_->setCamera(1, c);
    std::string conn = open("?image_size=640x480");
    Decoded d = decode(command("GetLiveImage", conn).body);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, 100);
    EXPECT_EQ(d.height, 50);
    EXPECT_EQ(command("GetVideoInfo", conn).value("image_width"), "100");
}

TEST_F(SimulatorTest, NoPictureOfAnAbsentCameraOrOneTooLargeToEncode) {
    std::string conn = open();
    CameraState c = sim_->camera(1);
    c.pictureWidth = 5000;
    c.pictureHeight = 10;
    sim_->setCamera(1, c);
    EXPECT_EQ(command("GetLiveImage", conn).intHeader("tessaline-status"), 500);
    c.present = false;
    sim_->setCamera(1, c);
    // The width is still 5000 here, so absence is reported ahead of the size.
    EXPECT_EQ(command("GetLiveImage", conn).intHeader("tessaline-status"), 302);
}

}  // namespace
}  // namespace tespview::simulator::test
