// Parsers of camera information, contacts, panorama, speed, exposure and server type.
#include "protocol/CameraRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CannedBody.h"

namespace tespview::protocol {
namespace {

using test::CannedBody;

// The last line has no line end, so the parser must also accept a value that stops at the end of
// the body. There is no tilt_down_limit line, and pan_right_end is too large for 16 bits; both are
// checked below.
const char kCameraReply[] =
    "camera_id=3\r\n"
    "camera_type=VC-C50i\r\n"
    "pan_current_value=-1200\r\n"
    "tilt_current_value=300\r\n"
    "zoom_current_value=4000\r\n"
    "back_light=OFF\r\n"
    "focus_mode=manual\r\n"
    "focus_value=77\r\n"
    "pan_left_end=-17000\r\n"
    "pan_right_end=70000\r\n"
    "tilt_up_limit=900\r\n"
    "camera_status=enabled\r\n"
    "view_left_boundary=-20000\r\n"
    "view_wide_boundary=6000\r\n"
    "white_balance=fluorescent_h\r\n"
    "rb_gain=10-20";

TEST(ParseCameraInfo, ReadsEveryFieldOfAReply) {
    // The parsers take a char pointer that is not const, so each call gets its own writable copy
    // of the text.
    CannedBody body(kCameraReply);
    CameraInfo info{};
    EXPECT_EQ(ParseCameraInfo(body.data(), body.length(), info), 0);
    EXPECT_STREQ(info.typeText, "VC-C50i");
    EXPECT_EQ(info.powerOn, 1);
    EXPECT_EQ(info.cameraId, 3);
    EXPECT_EQ(info.pan, -1200);
    EXPECT_EQ(info.tilt, 300);
    EXPECT_EQ(info.zoom, 4000);
    EXPECT_EQ(info.backLight, 0);
    EXPECT_EQ(info.focusMode, 1);
    EXPECT_EQ(info.focusValue, 77);
    EXPECT_EQ(info.panLeftEnd, -17000);
    // The value keeps its low 16 bits and is not clamped: 70000 - 65536 = 4464.
    EXPECT_EQ(info.panRightEnd, static_cast<int16_t>(70000 & 0xFFFF));
    EXPECT_EQ(info.tiltUpLimit, 900);
    // A limit whose line is missing reads as 0, which cannot be told from a real limit of 0.
    EXPECT_EQ(info.tiltDownLimit, 0);
    EXPECT_EQ(info.enabled, 1);
    EXPECT_EQ(info.viewLeft, -20000);
    EXPECT_EQ(info.viewWide, 6000);
    EXPECT_EQ(info.whiteBalance, 3);
    // One rb_gain line fills two fields: the part before the hyphen is the first gain and the part
    // after it the second.
    EXPECT_EQ(info.rGain, 10);
    EXPECT_EQ(info.bGain, 20);
}

// The power state has no line of its own here. It is 0 when the type text contains (unknown) at
// any place, and 1 for other texts, even an empty one, as long as the camera_type line is there.
TEST(ParseCameraInfo, PowerFollowsTheTypeText) {
    const struct {
        const char* type;
        int32_t powerOn;
    } cases[] = {{"(none)", 1}, {"(unknown)", 0}, {"cam (unknown) x", 0}, {"", 1}};
    for (const auto& c : cases) {
        CannedBody body(std::string("camera_type=") + c.type + "\r\n");
        CameraInfo info{};
        ParseCameraInfo(body.data(), body.length(), info);
        EXPECT_EQ(info.powerOn, c.powerOn) << c.type;
        EXPECT_STREQ(info.typeText, c.type);
    }
}

TEST(ParseCameraInfo, MissingTypeKeepsTextAndNoBodyResets) {
    CameraInfo info{};
    // Old contents show what the parser leaves alone. Without a camera_type line the text stays,
    // but powerOn still goes from 1 to 0, so the two fields do not have to agree afterwards.
    std::strcpy(info.typeText, "old");
    info.powerOn = 1;
    CannedBody body("camera_id=2\r\nback_light=ON\r\n");
    ParseCameraInfo(body.data(), body.length(), info);
    EXPECT_STREQ(info.typeText, "old");
    EXPECT_EQ(info.powerOn, 0);
    EXPECT_EQ(info.backLight, 1);
    // A missing focus_mode line gives the largest int32 value, which keeps it apart from 0, the
    // code of auto.
    EXPECT_EQ(info.focusMode, 2147483647);

    // A null body clears the record, the type text included, while a body that merely lacks the
    // type line keeps the text. The focus mode becomes 0 here and not the largest int32 value.
    ParseCameraInfo(nullptr, 0, info);
    EXPECT_EQ(info.typeText[0], '\0');
    EXPECT_EQ(info.cameraId, 0);
    EXPECT_EQ(info.backLight, 0);
    EXPECT_EQ(info.focusMode, 0);
}

TEST(ParseCameraInfo, TypeTextThatFillsTheFieldIsCut) {
    const std::string type(80, 'T');
    CannedBody body("camera_type=" + type + "\r\n");
    CameraInfo info{};
    ParseCameraInfo(body.data(), body.length(), info);
    // Built with an explicit length because the first 64 characters fill the whole field and leave
    // no room for a NUL. Code that treats typeText as an ordinary C string would read past the
    // field in this case.
    EXPECT_EQ(std::string(info.typeText, sizeof info.typeText), type.substr(0, 64));
}

TEST(ValueParsers, MapLineStartsToCodes) {
    // Unknown values and missing lines differ by parser. The focus mode gives the largest int32
    // value, while white balance and day/night give 0, so for auto_dn an unknown text looks the
    // same as off.
    const struct {
        int32_t (*parse)(char*, int32_t);
        const char* text;
        int32_t code;
    } cases[] = {
        {ParseFocusMode, "focus_mode=auto", 0},
        {ParseFocusMode, "focus_mode=manual", 1},
        {ParseFocusMode, "focus_mode=far_fix", 2},
        {ParseFocusMode, "focus_mode=dome", 3},
        {ParseFocusMode, "focus_mode=one_shot\r\n", 4},
        {ParseFocusMode, "focus_mode=automatic", 0},  // only the start is compared
        {ParseFocusMode, "focus_mode=blur", 2147483647},
        {ParseFocusMode, "x=1", 2147483647},
        {ParseWhiteBalance, "white_balance=lock", 1},
        {ParseWhiteBalance, "white_balance=fluorescent_l", 2},
        {ParseWhiteBalance, "white_balance=halogen", 6},
        {ParseWhiteBalance, "white_balance=highspeed_adjust", 9},
        {ParseWhiteBalance, "white_balance=other", 0},
        {ParseDayNight, "auto_dn=manual", 1},
        {ParseDayNight, "auto_dn=auto1", 2},
        {ParseDayNight, "auto_dn=auto2", 3},
        {ParseDayNight, "auto_dn=off", 0},
        {ParseDayNight, "y=2", 0},
    };
    for (const auto& c : cases) {
        CannedBody body(c.text);
        EXPECT_EQ(c.parse(body.data(), body.length()), c.code) << c.text;
    }
    EXPECT_EQ(ParseFocusMode(nullptr, 0), 0);
    EXPECT_EQ(ParseWhiteBalance(nullptr, 0), 0);
}

TEST(ParseIoStatus, MissingLineIsMinusOneAndLineWithoutEqualsIsZero) {
    // The numbers in the names start at 1 and the arrays at 0, so i1 is inputs[0] and d8 is
    // motion[7].
    CannedBody body("i1=1\r\ni2\r\no1=0\r\no2=1\r\nd8=1\r\n");
    IoStatusSet contacts;
    // Filled with a pattern that is none of -1, 0 and 1, so an entry the parser failed to write
    // would be noticed.
    std::memset(&contacts, 0x55, sizeof contacts);
    ParseIoStatus(body.data(), body.length(), contacts);
    EXPECT_EQ(contacts.inputs[0], 1);
    EXPECT_EQ(contacts.inputs[1], 0);
    EXPECT_EQ(contacts.inputs[2], -1);
    EXPECT_EQ(contacts.outputs[1], 1);
    EXPECT_EQ(contacts.outputs[2], -1);
    EXPECT_EQ(contacts.motion[7], 1);
    EXPECT_EQ(contacts.motion[0], -1);
}

TEST(ParsePanoramaInfo, DerivesRightAndBottomFromSizes) {
    CannedBody body(
        "panorama_id=4\r\nimage_width=640\r\nimage_height=240\r\nimage_quality=50\r\n"
        "pano_left=-100\r\npano_width=300\r\npano_top=50\r\npano_height=80\r\n");
    PanoramaInfo info{};
    ParsePanoramaInfo(body.data(), body.length(), info);
    EXPECT_EQ(info.panoramaId, 4);
    EXPECT_EQ(info.imageWidth, 640);
    EXPECT_EQ(info.imageQuality, 50);
    EXPECT_EQ(info.left, -100);
    // The right edge is left plus width: -100 + 300 = 200.
    EXPECT_EQ(info.right, 200);
    EXPECT_EQ(info.top, 50);
    // The bottom edge is top minus height, as vertical positions grow upwards: 50 - 80 = -30.
    EXPECT_EQ(info.bottom, -30);

    CannedBody noSizes("pano_left=-100\r\npano_top=50\r\n");
    ParsePanoramaInfo(noSizes.data(), noSizes.length(), info);
    // Without a width the right edge is 0 and not the left edge, -100. The record is reused from
    // above, so the 0 also shows that the earlier 200 was overwritten.
    EXPECT_EQ(info.right, 0);
    EXPECT_EQ(info.bottom, 0);
}

TEST(ParsePtzSpeedInfo, ReadsDirectionSpeedsAndRanges) {
    // The lines end in a bare newline here, which must work as well as CR LF. The name direction_p
    // is also the beginning of direction_p_min and direction_p_max, and each must still get its
    // own value.
    CannedBody body(
        "direction_p=5\ndirection_p_min=1\ndirection_p_max=9\ndirection_t_max=8\n"
        "direction_z=2\n");
    PtzSpeedInfo info{};
    ParsePtzSpeedInfo(body.data(), body.length(), info);
    EXPECT_EQ(info.directionP, 5);
    EXPECT_EQ(info.directionPMin, 1);
    EXPECT_EQ(info.directionPMax, 9);
    EXPECT_EQ(info.directionTMax, 8);
    EXPECT_EQ(info.directionZ, 2);
    EXPECT_EQ(info.directionZMax, 0);
}

TEST(ParseExposureValues, AutoOrMissingIsZero) {
    CannedBody body("iris=5\r\nshutter=auto\r\n");
    // Starts at 1 so that the zeros for the automatic shutter and the missing gain must come from
    // the parser.
    ExposureValues values{1, 1, 1};
    ParseExposureValues(body.data(), body.length(), values);
    EXPECT_EQ(values.iris, 5);
    EXPECT_EQ(values.shutter, 0);
    EXPECT_EQ(values.gain, 0);
}

TEST(ParseTotalValues, ReadsTheCounters) {
    CannedBody body("camera_pd_time=100\npan_count=7\ntilt_count=8\n");
    TotalValues values{};
    ParseTotalValues(body.data(), body.length(), values);
    EXPECT_EQ(values.cameraPdTime, 100);
    EXPECT_EQ(values.platformPdTime, 0);
    EXPECT_EQ(values.panCount, 7);
    EXPECT_EQ(values.tiltCount, 8);
}

// Several names begin with another one: QX-550R with QX-550, and QX320 Ver. 3 with QX320. The
// longer one has to be tried first or it would never be found. A QX name with an unlisted number
// is still told apart from a text that is no QX name at all.
TEST(ServerTypeOfVersion, LongerNamesWin) {
    const struct {
        const char* version;
        ServerType type;
    } cases[] = {
        {"QX-550R/1.0", kServerQX550R},
        {"QX-550/2.1", kServerQX550},
        {"QX320 Ver. 3.1", kServerQX320Ver3},
        {"QX320 Ver. 2", kServerQX320},
        {"QX310", kServerQX310},
        {"QX-210R", kServerQX210R},
        {"QX-210", kServerQX210},
        {"QX470 1.2", kServerQX470},
        {"QX999", kServerOtherModel},
        {"Server 1.0", kServerUnknown},
        {"", kServerUnknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerTypeOfVersion(c.version), c.type) << c.version;
}

}  // namespace
}  // namespace tespview::protocol
