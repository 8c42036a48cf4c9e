// Information queries, lists in both languages, panoramas, contacts and the video channel.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Sends query commands to the simulator and compares the answers with its state, both exact bodies
// and single values picked out by key. Most state is the fixture's default; where a test needs
// something else it changes the simulator directly and asks again. Session commands need the
// connection_id text that open() returns, while plain queries go without one. Result codes recur
// throughout: 402 for malformed or missing arguments, 403 for values out of range or unsupported,
// 302 for something the camera lacks, 501 for a missing or unknown session.
TEST_F(SimulatorTest, CameraInformationHasEveryLineTheClientReads) {
    RawReply r = get(kPrefix + "GetCameraInfo?camera_id=1");
    // The whole body is compared, so line order counts too. The view boundaries reach past the pan
    // and tilt ends: 17000 + 2250 = 19250 sideways, where 2250 is half the widest zoom of 4500,
    // and 2000 + 1700 = 3700 upwards.
    EXPECT_EQ(r.body,
              "camera_id=1\r\ncamera_type=QC-40\r\ncamera_status=enabled\r\n"
              "pan_current_value=0\r\ntilt_current_value=0\r\nzoom_current_value=1000\r\n"
              "back_light=OFF\r\nfocus_mode=auto\r\nfocus_value=500\r\n"
              "pan_left_end=-17000\r\npan_right_end=17000\r\ntilt_up_end=2000\r\n"
              "tilt_down_end=-9000\r\nzoom_wide_end=4500\r\nzoom_tele_end=300\r\n"
              "pan_left_limit=-17000\r\npan_right_limit=17000\r\ntilt_up_limit=2000\r\n"
              "tilt_down_limit=-9000\r\nzoom_wide_limit=4500\r\nzoom_tele_limit=300\r\n"
              "view_left_boundary=-19250\r\nview_right_boundary=19250\r\n"
              "view_up_boundary=3700\r\nview_down_boundary=-10700\r\n"
              "view_tele_boundary=300\r\nview_wide_boundary=4500\r\n"
              "white_balance=auto\r\nrb_gain=512-512\r\n");
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=3").value("camera_type"), "(none)");
    // A missing id and id 0 both answer for camera 1.
    EXPECT_EQ(get(kPrefix + "GetCameraInfo").value("camera_id"), "1");
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=0").value("camera_id"), "1");
    // Three kinds of bad id: 4 is a valid number without a camera, 9 is outside the range, and
    // "one" is no number.
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=4").intHeader("tessaline-status"), 302);
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=9").intHeader("tessaline-status"), 403);
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=one").intHeader("tessaline-status"), 402);
    // The query works without a session, but a connection id that is given must be known.
    EXPECT_EQ(
        get(kPrefix + "GetCameraInfo?connection_id=nope&camera_id=1").intHeader("tessaline-status"),
        501);
}

TEST_F(SimulatorTest, ExtendedCameraQueries) {
    RawReply ex = get(kPrefix + "GetCameraInfoEx?camera_id=1");
    EXPECT_EQ(ex.value("far_fixed_focus"), "available");
    EXPECT_EQ(ex.value("dome_focus"), "none");
    EXPECT_EQ(ex.value("iris_max"), "15");
    EXPECT_EQ(ex.value("shutter_speed_15"), "10000");
    EXPECT_EQ(ex.value("digital_zoom"), "4");
    // Unlike GetCameraInfo, this query has no default camera.
    EXPECT_EQ(get(kPrefix + "GetCameraInfoEx").intHeader("tessaline-status"), 402);

    RawReply speed = get(kPrefix + "GetPTZSpeedInfo?camera_id=1");
    int lines = 0;
    for (char c : speed.body) {
        // The comparison counts as 0 or 1, so this adds up the line ends.
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 19);
    EXPECT_EQ(speed.value("point_p_min"), "1");
    EXPECT_EQ(speed.value("direction_z_max"), "100");
    EXPECT_EQ(speed.value("allow_diagonal_move"), "1");

    RawReply pano = get(kPrefix + "GetPanoramaInfo?camera_id=1");
    EXPECT_EQ(pano.value("pano_left"), "-17000");
    // Derived from the pan ends: 17000 - (-17000) = 34000. The height follows from the tilt ends
    // in the same way: 2000 - (-9000) = 11000.
    EXPECT_EQ(pano.value("pano_width"), "34000");
    EXPECT_EQ(pano.value("pano_top"), "2000");
    EXPECT_EQ(pano.value("pano_height"), "11000");
    EXPECT_EQ(pano.value("image_width"), "480");
    EXPECT_GT(std::stoi(pano.value("image_size")), 0);
    // The time changes from run to run, so only its length is checked.
    EXPECT_EQ(pano.value("date_and_time").size(), 19u);
    CameraState c = sim_->camera(2);
    // Camera 2 is still present; the missing panorama alone leads to 302.
    c.hasPanorama = false;
    sim_->setCamera(2, c);
    EXPECT_EQ(get(kPrefix + "GetPanoramaInfo?camera_id=2").intHeader("tessaline-status"), 302);
}

TEST_F(SimulatorTest, PanoramaPictureIsSentOnceUntilItChanges) {
    std::string conn = open();
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    RawReply first = c.get(kPrefix + "GetPanoramaImage?" + conn + "&camera_id=1");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(*first.header("content-type"), "image/jpeg");
    EXPECT_EQ(first.body.substr(0, 2), "\xff\xd8");
    RawReply again = c.get(kPrefix + "GetPanoramaImage?" + conn + "&camera_id=1");
    // The server remembers per session which panorama it has sent. A 304 has no body, so the same
    // connection can go on to the next request.
    EXPECT_EQ(again.status, 304);
    EXPECT_EQ(again.header("content-length"), nullptr);
    // Marks the panorama as changed, so the session that already had it gets a full picture again.
    sim_->updatePanorama(1);
    RawReply changed = c.get(kPrefix + "GetPanoramaImage?" + conn + "&camera_id=1");
    EXPECT_EQ(changed.status, 200);
    EXPECT_NE(changed.body, first.body);
    // Another session has not seen it yet.
    EXPECT_EQ(command("GetPanoramaImage", open(), "&camera_id=1").status, 200);
    EXPECT_EQ(command("GetPanoramaImage", conn, "&camera_id=4").intHeader("tessaline-status"), 302);
}

TEST_F(SimulatorTest, ListsInEnglishAndInJapaneseUtf16) {
    EXPECT_EQ(get(kPrefix + "GetCameraList?language=english&character_set=ascii").body,
              "camera_129=Camera 1\r\ncamera_130=Camera 2\r\ncamera_131=Camera 3\r\n");
    // The Unicode form is UTF-16 with the high byte first and no byte order mark, so plain ASCII
    // letters appear with a zero byte in front.
    RawReply ja = get(kPrefix + "GetCameraList?language=japanese&character_set=unicode");
    ASSERT_EQ(ja.intHeader("tessaline-status"), 0);
    // "camera_129=" then the katakana for camera (U+30AB U+30E1 U+30E9) and "1".
    const std::string start(
        "\0c\0a\0m\0e\0r\0a\0_\0"
        "1\0"
        "2\0"
        "9\0=\x30\xab\x30\xe1\x30\xe9\0"
        "1\0\r\0\n",
        34);
    // The 34 bytes are 17 units: 11 for "camera_129=", 3 katakana, the digit, CR and LF. The
    // length is passed explicitly because the text contains zero bytes, and the literal is split
    // before digits so that "\0" does not absorb them as an octal escape.
    EXPECT_EQ(ja.body.substr(0, start.size()), start);
    // Each unit takes two bytes, so an odd size would mean a broken character.
    EXPECT_EQ(ja.body.size() % 2, 0u);
    // Japanese names cannot be sent as ASCII, so the pair is refused although each value is valid
    // by itself.
    EXPECT_EQ(get(kPrefix + "GetCameraList?language=japanese&character_set=ascii")
                  .intHeader("tessaline-status"),
              403);
    EXPECT_EQ(get(kPrefix + "GetCameraList?language=french").intHeader("tessaline-status"), 403);

    std::string conn = open();
    RawReply presets = command("GetPresetList", conn);
    // Cuts the body where the second preset begins, leaving the complete first block.
    EXPECT_EQ(presets.body.substr(0, presets.body.find("position_2")),
              "position_1=Entrance\r\ncamera_id=1\r\npan=-4000\r\ntilt=-1000\r\nzoom=2000\r\n"
              "back_light=OFF\r\nfocus_mode=auto\r\nfocus_value=500\r\n");
    std::string third = presets.body.substr(presets.body.find("position_3"));
    // Focus lines are left out for this preset instead of being sent empty.
    EXPECT_EQ(third.find("focus_mode"), std::string::npos);
    EXPECT_NE(third.find("camera_id=2"), std::string::npos);
    RawReply jaPresets = command("GetPresetList", conn, "&language=japanese&character_set=unicode");
    // 24 bytes are 12 units: the 11 of "position_1=" and U+5165.
    EXPECT_EQ(jaPresets.body.substr(0, 24), std::string("\0p\0o\0s\0i\0t\0i\0o\0n\0_\0"
                                                        "1\0=\x51\x65\x53\xe3",
                                                        24));

    RawReply captions = get(kPrefix + "ExternalIOCaption?language=english&character_set=ascii");
    EXPECT_EQ(captions.value("i1"), "Input 1");
    EXPECT_EQ(captions.value("o8"), "Output 8");
    // true selects the outputs, as the o2 caption below shows. The last argument is the Japanese
    // name in UTF-8, which has to come back as the two bytes 62 49.
    sim_->setContactName(true, 2, "Door", "\xE6\x89\x89");  // U+6249
    EXPECT_EQ(get(kPrefix + "ExternalIOCaption").value("o2"), "Door");
    RawReply jaCaptions =
        get(kPrefix + "ExternalIOCaption?language=japanese&character_set=unicode");
    EXPECT_NE(jaCaptions.body.find(std::string("\0o\0"
                                               "2\0=\x62\x49\0\r\0\n",
                                               12)),
              std::string::npos);
    // Renaming an output leaves the input names alone. The list counts from 0, so index 0 is i1.
    EXPECT_EQ(sim_->inputNames()[0], "Input 1");
}

TEST_F(SimulatorTest, ExternalOutputsAndConfiguration) {
    // The session must exist before the output changes, or it would have no notice to fetch.
    std::string conn = open();
    // Each character stands for one output and '-' leaves it as it is, so "--1" switches on output
    // 3 only, which is outputs[2].
    RawReply r = get(kPrefix + "ExternalIO?o=--1");
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(r.value("o3"), "1");
    EXPECT_EQ(sim_->contacts().outputs[2], 1);
    RawReply n = get(kPrefix + "GetNotice?timeout=1&" + conn);
    EXPECT_EQ(n.intHeader("tessaline-notice"), 52);
    // The notice carries just the contact that changed.
    EXPECT_EQ(n.body, "o3=1\r\n");
    get(kPrefix + "ExternalIO?o=0");
    EXPECT_EQ(get(kPrefix + "ExternalIO").value("o1"), "0");
    // 2 is not an allowed character, hence 402; nine characters for eight outputs are too many,
    // hence 403.
    EXPECT_EQ(get(kPrefix + "ExternalIO?o=2").intHeader("tessaline-status"), 402);
    EXPECT_EQ(get(kPrefix + "ExternalIO?o=000000000").intHeader("tessaline-status"), 403);
    RawReply status = command("ExternalIOStatus", conn, "&imask=00&omask=00");
    // The earlier o=0 named only output 1, so output 3 is still on.
    EXPECT_EQ(status.value("o3"), "1");
    EXPECT_EQ(status.value("d8"), "0");
    EXPECT_EQ(get(kPrefix + "ExternalIOStatus?imask=00").intHeader("tessaline-status"), 501);

    RawReply config = get(kPrefix + "ExternalIOConfig");
    EXPECT_EQ(config.value("io"), "8/8");
    EXPECT_EQ(config.value("md"), "1");
    EXPECT_EQ(config.value("i8"), "1");
}

TEST_F(SimulatorTest, VideoChannelSelectsTheCameraOfThePictures) {
    std::string conn = open("?image_size=160x120");
    EXPECT_EQ(command("VideoMode", conn, "&mux=2").body, "mux=2\r\n");
    RawReply pic = command("GetLiveImage", conn);
    EXPECT_EQ(pic.intHeader("tessaline-channel"), 2);
    // The same byte of the information segment that is 1 for camera 1.
    EXPECT_EQ(pic.body[2 + 7], 2);
    EXPECT_EQ(command("GetVideoInfo", conn).value("video_input"), "2");
    // Choosing an absent camera is not an error; the channel falls back to 0.
    EXPECT_EQ(command("VideoMode", conn, "&mux=5").body, "mux=0\r\n");  // camera 5 is absent
    EXPECT_EQ(command("VideoMode", conn, "&mux=9").intHeader("tessaline-status"), 403);
    // With channel 0 the header is left out, and the refused mux=9 has not changed that.
    EXPECT_EQ(command("GetLiveImage", conn).header("tessaline-channel"), nullptr);
    EXPECT_EQ(command("GetLiveImage", "connection_id=0").intHeader("tessaline-status"), 501);
}

TEST_F(SimulatorTest, ServerQueries) {
    std::string a = open();
    std::string b = open("?image_size=640x480");
    RawReply info = command("GetVideoInfo", b);
    EXPECT_EQ(info.body,
              "image_width=640\r\nimage_height=480\r\nimage_quality=75\r\ncompression_type=JPEG\r\n"
              "video_input=1\r\nframe_rate=30\r\n");
    // Without a session the answer gives the default size instead of that of either open session.
    EXPECT_EQ(get(kPrefix + "GetVideoInfo").value("image_width"), "320");

    RawReply sys = get(kPrefix + "GetSystemInfo");
    EXPECT_EQ(sys.value("version"), "QX-550R/2.10");
    // Both sessions count, although neither is named in this request.
    EXPECT_EQ(sys.value("number_of_active_clients"), "2");
    sim_->setVersion("QX320 Ver. 3.1");
    EXPECT_EQ(get(kPrefix + "GetSystemInfo").value("version"), "QX320 Ver. 3.1");
    EXPECT_EQ(get(kPrefix + "GetSystemInfo?x=1").intHeader("tessaline-status"), 402);

    RawReply server = get(kPrefix + "GetCameraServerInfo");
    EXPECT_EQ(server.value("number_of_available_cameras"), "3");
    EXPECT_EQ(server.value("number_of_image_sizes"), "3");
    // The size and quality keys repeat, and value() would find only the first of each, so the
    // block is searched as text.
    EXPECT_NE(server.body.find("image_size=640x480\r\nimage_quality=75\r\n"
                               "image_size=320x240\r\nimage_quality=75\r\n"
                               "image_size=160x120\r\n"),
              std::string::npos);
    EXPECT_EQ(get(kPrefix + "GetProtocolVersion").body, "1.07\r\n");

    RawReply clients = get(kPrefix + "GetClientList");
    EXPECT_EQ(clients.value("number_of_active_clients"), "2");
    // a already reads "connection_id=...", so it matches a complete line of the list.
    EXPECT_NE(clients.body.find("protocol=HTTP/1.1\r\n" + a + "\r\nclient_address=127.0.0.1\r\n"),
              std::string::npos);
    EXPECT_NE(clients.body.find(b), std::string::npos);
}

TEST_F(SimulatorTest, RequestsAreRecordedAsReceived) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    // Sent by hand because get() would write its own request line and Host header, while the log
    // must match these exact bytes.
    const std::string text =
        "GET /-pnhttp-01-/GetCameraList?language=english HTTP/1.0\r\nUser-Agent: t/1\r\n\r\n";
    ASSERT_TRUE(c.send(text));
    // Waits for the answer, so that the request has been handled before the log is read.
    c.read();
    auto log = sim_->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].raw, text);
    EXPECT_EQ(log[0].target, "/-pnhttp-01-/GetCameraList?language=english");
    EXPECT_EQ(log[0].command, "GetCameraList");
    sim_->clearRequests();
    EXPECT_EQ(sim_->requestCount(), 0u);
}

}  // namespace
}  // namespace tespview::simulator::test
