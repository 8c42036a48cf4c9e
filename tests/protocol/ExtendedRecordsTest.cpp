// Parsers of the extended query replies.
#include "protocol/ExtendedRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CannedBody.h"

namespace tespview::protocol {
namespace {

using test::CannedBody;

// Feeds literal reply texts to the parsers and checks the records they fill. Each text is wrapped
// in a CannedBody, whose data and length go to the parser together with the record; lines may end
// in CRLF or in a bare LF. Some records are filled with junk beforehand, which proves that the
// parser itself clears fields that have no line in the reply. The image size and client list
// parsers also take a number counted from 1 and return -5 when that entry does not exist.
TEST(ParseCameraInfoEx, FlagsSayAvailableAndNumbersAreRead) {
    CannedBody body(
        "far_fixed_focus=available\r\ndome_focus=none\r\nnight_mode=available\r\n"
        "iris_min=1\r\niris_max=16\r\nshutter_speed_1=60\r\nshutter_speed_15=10000\r\n"
        "slow_shutter_boundary=30\r\n");
    CameraInfoEx info;
    // Without the junk, the zeros expected below could be left over from initialisation instead of
    // coming from the parser.
    std::memset(&info, 0x55, sizeof info);
    ParseCameraInfoEx(body.data(), body.length(), info);
    EXPECT_EQ(info.farFixedFocus, 1);
    // A flag is 1 for the word "available"; "none" gives 0, the same as a flag with no line at
    // all.
    EXPECT_EQ(info.domeFocus, 0);
    EXPECT_EQ(info.oneShotFocus, 0);
    EXPECT_EQ(info.nightMode, 1);
    EXPECT_EQ(info.irisMin, 1);
    EXPECT_EQ(info.irisMax, 16);
    EXPECT_EQ(info.gainRes, 0);
    // The numbers in the keys count from 1 and the array from 0, so shutter_speed_15 lands in
    // element 14.
    EXPECT_EQ(info.shutterSpeed[0], 60);
    EXPECT_EQ(info.shutterSpeed[1], 0);
    EXPECT_EQ(info.shutterSpeed[14], 10000);
    EXPECT_EQ(info.slowShutterBoundary, 30);
}

// The name point_p is also the start of point_p_min, which comes first in the text. A search for
// the bare name would stop there and read 1 instead of 4, so the match has to cover the whole key.
TEST(ParsePtzSpeedTable, KeysDoNotShadowEachOther) {
    CannedBody body(
        "point_p_min=1\r\npoint_p=4\r\npoint_p_max=9\r\ndirection_z_max=7\r\n"
        "allow_diagonal_move=1\r\n");
    PtzSpeedTable table{};
    ParsePtzSpeedTable(body.data(), body.length(), table);
    EXPECT_EQ(table.pointP, 4);
    EXPECT_EQ(table.pointPMin, 1);
    EXPECT_EQ(table.pointPMax, 9);
    EXPECT_EQ(table.directionZMax, 7);
    EXPECT_EQ(table.allowDiagonalMove, 1);
}

TEST(ParsePanoramaInfoEx, KeepsWidthsAndReadsDate) {
    CannedBody body(
        "pano_left=-100\npano_width=300\nimage_size=640x480\ndate_and_time=2026/12/22 10:00\n"
        "year=2026\nmonth=12\nday=22\nday_of_week=2\nsecond=70000\ntime_zone=-9\n");
    PanoramaInfoEx info{};
    ParsePanoramaInfoEx(body.data(), body.length(), info);
    EXPECT_EQ(info.panoLeft, -100);
    EXPECT_EQ(info.panoWidth, 300);
    // Reading the number stops at the "x", so 640x480 leaves the width in this single field.
    EXPECT_EQ(info.imageSize, 640);
    EXPECT_STREQ(info.dateAndTime, "2026/12/22 10:00");
    EXPECT_EQ(info.year, 2026);
    EXPECT_EQ(info.month, 12);
    EXPECT_EQ(info.day, 22);
    EXPECT_EQ(info.dayOfWeek, 2);
    // The field is 16 bits wide and keeps the low half of the value: 70000 - 65536 = 4464. It is
    // not clamped to 32767.
    EXPECT_EQ(info.second, static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(info.timeZone, -9);
}

// In io=4/2 the number before the slash counts inputs and the one after it outputs. The i, o and d
// lines are numbered from 1, so o2 fills outputs[1] and d3 fills motion[2].
TEST(ParseIoConfig, CountsComeFromOneLine) {
    CannedBody body("io=4/2\r\nmd=3\r\ni1=1\r\no2=1\r\nd3=1\r\n");
    IoConfigRecord config{};
    ParseIoConfig(body.data(), body.length(), config);
    EXPECT_EQ(config.inputCount, 4);
    EXPECT_EQ(config.outputCount, 2);
    EXPECT_EQ(config.motionDetection, 3);
    EXPECT_EQ(config.values.inputs[0], 1);
    EXPECT_EQ(config.values.outputs[1], 1);
    EXPECT_EQ(config.values.motion[2], 1);
    EXPECT_EQ(config.values.inputs[7], 0);  // missing lines are 0 here, not -1
}

TEST(ParseVideoAndSystemInfo, TextFieldsAreCutAndCleared) {
    CannedBody video(
        "image_width=640\nimage_height=480\ncompression_type=motionjpeg\n"
        "video_input=2\nframe_rate=30\n");
    VideoInfo info;
    std::memset(&info, 'X', sizeof info);
    ParseVideoInfo(video.data(), video.length(), info);
    EXPECT_EQ(info.imageWidth, 640);
    EXPECT_EQ(info.imageQuality, 0);
    // The ten letters of "motionjpeg" are cut to eight, which leaves no terminator within those
    // eight bytes. The comparison therefore gives the length instead of treating the field as a C
    // string.
    EXPECT_EQ(std::string(info.compressionType, 8), "motionjp");
    EXPECT_EQ(info.videoInput, 2);
    EXPECT_EQ(info.frameRate, 30);

    CannedBody system(
        "version=QX-550R/1.0\r\nnumber_of_active_clients=3\r\n"
        "pnhttp_server_status=running\r\n");
    SystemInfo sys;
    std::memset(&sys, 'X', sizeof sys);
    ParseSystemInfo(system.data(), system.length(), sys);
    EXPECT_STREQ(sys.version, "QX-550R/1.0");
    EXPECT_EQ(sys.numberOfActiveClients, 3);
    EXPECT_STREQ(sys.serverStatusText, "running");
    EXPECT_EQ(sys.startTime[0], '\0');
    // Checking byte 15 shows that a missing text field is cleared further than its first
    // character; the junk would otherwise still be there.
    EXPECT_EQ(sys.appletLocation[15], '\0');
}

TEST(ParseImageSizeEntry, FindsTheNthSize) {
    const char text[] =
        "modelNumber=QX\r\nimage_size=640x480\r\nimage_quality=70\r\nimage_size=320x240\r\n";
    // The quality belongs to the size it follows: the second size has no quality line of its own
    // and gets 0, not the 70 of the first. For numbers 3 and 0 the entry keeps the -1 values it
    // started with.
    const struct {
        int32_t n;
        ProtocolResult result;
        ImageSizeEntry entry;
    } cases[] = {
        {1, 0, {640, 480, 70}},
        {2, 0, {320, 240, 0}},
        {3, -5, {-1, -1, -1}},
        {0, -5, {-1, -1, -1}},
    };
    for (const auto& c : cases) {
        CannedBody body(text);
        ImageSizeEntry entry{-1, -1, -1};
        EXPECT_EQ(ParseImageSizeEntry(body.data(), body.length(), c.n, entry), c.result) << c.n;
        EXPECT_EQ(entry.width, c.entry.width) << c.n;
        EXPECT_EQ(entry.height, c.entry.height) << c.n;
        EXPECT_EQ(entry.quality, c.entry.quality) << c.n;
    }
}

TEST(ParseCameraServerInfo, ReadsHostsAndCounts) {
    CannedBody body(
        "vc_host=cam.local\r\nvc_port=65310\r\nfirmVersion=2.0\r\n"
        "number_of_image_sizes=3\r\n");
    CameraServerInfo info{};
    ParseCameraServerInfo(body.data(), body.length(), info);
    EXPECT_STREQ(info.vcHost, "cam.local");
    // 65310 is above 32767, so the port would turn negative if it were held in a signed 16-bit
    // field.
    EXPECT_EQ(info.vcPort, 65310);
    EXPECT_STREQ(info.firmVersion, "2.0");
    EXPECT_EQ(info.numberOfImageSizes, 3);
    EXPECT_EQ(info.ccPort, 0);
}

// A protocol line starts each client's block. The blocks differ in which lines they have, so a
// value taken from the wrong block shows up in the tests.
const char kClients[] =
    "number_of_active_clients=2\r\n"
    "protocol=http\r\nconnection_id=aaa\r\nclient_address=10.0.0.1\r\nelapsed_time=5\r\n"
    "protocol=tcp\r\nclient_address=10.0.0.2\r\nframe_rate=15\r\nvideo_input=1\r\n";

TEST(ParseClientList, ReadsOnlyTheChosenBlock) {
    CannedBody body(kClients);
    int32_t count = -1;
    ClientInfo client;
    std::memset(&client, 'X', sizeof client);
    EXPECT_EQ(ParseClientList(body.data(), body.length(), &count, 2, &client), 0);
    EXPECT_EQ(count, 2);
    // The total from the line before the blocks is stored in the client record as well as in the
    // separate count.
    EXPECT_EQ(client.activeClients, 2);
    EXPECT_STREQ(client.protocol, "tcp");
    EXPECT_EQ(client.connectionId[0], '\0');  // the first block's id is not taken
    EXPECT_STREQ(client.clientAddress, "10.0.0.2");
    EXPECT_EQ(client.elapsedTime, 0);
    EXPECT_STREQ(client.frameRate, "15");
    EXPECT_EQ(client.videoInput, 1);

    CannedBody first(kClients);
    // The count pointer may be null when just the client is wanted.
    EXPECT_EQ(ParseClientList(first.data(), first.length(), nullptr, 1, &client), 0);
    EXPECT_STREQ(client.connectionId, "aaa");
    EXPECT_EQ(client.elapsedTime, 5);
}

TEST(ParseClientList, MissingClientsGiveSettingError) {
    CannedBody body(kClients);
    ClientInfo client{};
    int32_t count = 0;
    // The count is still delivered when the chosen client is missing, so a caller can learn the
    // real number from a failed call.
    EXPECT_EQ(ParseClientList(body.data(), body.length(), &count, 3, &client), -5);
    EXPECT_EQ(count, 2);
    // The count says 3 but only two blocks exist.
    CannedBody lying("number_of_active_clients=3\r\nprotocol=http\r\n");
    EXPECT_EQ(ParseClientList(lying.data(), lying.length(), nullptr, 2, &client), -5);
    // Only the count was asked for.
    CannedBody again(kClients);
    // With no client record to fill, the number 9 is not checked against the list and the call
    // succeeds.
    EXPECT_EQ(ParseClientList(again.data(), again.length(), &count, 9, nullptr), 0);
}

}  // namespace
}  // namespace tespview::protocol
