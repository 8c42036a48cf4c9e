// What each command refuses, with which server result, and that a refusal changes nothing.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Who sends a request: no session, the holder of the control right, a session without it, or
// an unknown connection id.
enum class Who { None, Holder, Other, Unknown };

// One row of the table: target() turns it into a GET request, and the answer must carry result
// both in the header and in the error line of the body.
struct Refusal {
    const char* command;  // a command name, or a whole path starting with '/'
    Who who;
    // Written without '?' or a leading '&'. It may be empty but not null, since target() looks at
    // its first character.
    const char* query;
    int result;
};

// Steering arguments are in CameraTest; these are the other commands.
const Refusal kRefusals[] = {
    {"OpenCameraServer", Who::None, "x=1", 402},
    {"OpenCameraServer", Who::Holder, "", 402},
    {"OpenCameraServer", Who::None, "vc_host=camera", 403},
    {"OpenCameraServer", Who::None, "image_size=320", 402},
    {"OpenCameraServer", Who::None, "image_size=100x100", 403},
    {"Priority", Who::None, "priority=1", 501},
    {"Priority", Who::Other, "", 402},
    {"Priority", Who::Other, "priority=10", 403},
    {"CloseCameraServer", Who::None, "", 501},
    {"CloseCameraServer", Who::Other, "x=1", 402},
    {"GetCameraControl", Who::None, "", 501},
    {"ReleaseCameraControl", Who::None, "", 501},
    {"ReleaseCameraControl", Who::Holder, "x=1", 402},
    {"SelectCamera", Who::Other, "camera_id=3", 301},
    {"SelectCamera", Who::Holder, "camera_id=2", 406},
    {"SelectCamera", Who::Holder, "camera_id=5", 302},
    {"SelectCamera", Who::Holder, "camera_id=9", 403},
    {"VideoMode", Who::None, "mux=1", 501},
    {"VideoMode", Who::Other, "mux=x", 402},
    {"GetNotice", Who::None, "timeout=0", 501},
    {"GetNotice", Who::Other, "timeout=3601", 403},
    {"GetNotice", Who::Other, "timeout=0&timeout=0", 402},
    {"GetNotice", Who::Other, "timeout=0&notice=everything", 402},
    {"GetLiveImage", Who::None, "", 501},
    {"GetLiveImage", Who::Other, "x=1", 402},
    {"GetPanoramaImage", Who::None, "camera_id=1", 501},
    {"GetPanoramaImage", Who::Other, "", 402},
    {"GetPanoramaImage", Who::Other, "camera_id=9", 403},
    {"GetPanoramaImage", Who::Other, "camera_id=2", 302},  // no panorama
    {"GetCameraList", Who::None, "x=1", 402},
    {"GetPresetList", Who::None, "character_set=ebcdic", 403},
    {"ExternalIOCaption", Who::None, "language=japanese&character_set=ascii", 403},
    {"ExternalIOStatus", Who::None, "imask=1", 501},
    {"ExternalIOStatus", Who::Other, "imask=2", 402},
    {"ExternalIOStatus", Who::Other, "omask=000000000", 403},
    {"ExternalIO", Who::None, "x=1", 402},
    {"ExternalIO", Who::None, "o=", 402},
    {"ExternalIOConfig", Who::None, "x=1", 402},
    {"GetCameraInfo", Who::None, "x=1", 402},
    {"GetCameraInfoEx", Who::None, "camera_id=4", 302},
    {"GetPTZSpeedInfo", Who::None, "", 402},
    {"GetPanoramaInfo", Who::None, "camera_id=9", 403},
    {"NightMode", Who::None, "camera_id=1&x=1", 402},
    {"NightMode", Who::None, "camera_id=1&night_mode=ON", 501},
    {"NightMode", Who::Other, "camera_id=3&night_mode=ON", 302},  // no night mode
    {"NightMode", Who::None, "camera_id=3", 302},
    {"IrLight", Who::None, "ir_id=1", 501},
    {"Exposure", Who::None, "x=1", 402},
    {"Exposure", Who::None, "camera_id=1&i=1&s=1&g=1", 501},
    {"Exposure", Who::Other, "camera_id=1&i=1&s=1&g=1", 301},
    {"GetTotalValue", Who::None, "camera_id=1&x=1", 402},
    {"GetTotalValue", Who::None, "camera_id=1", 402},
    {"GetTotalValue", Who::None, "camera_id=1&item=pan", 403},
    {"GetTotalValue", Who::None, "camera_id=4&item=all", 302},
    {"CameraReset", Who::None, "", 402},
    {"LenzReset", Who::None, "camera_id=4", 302},
    {"PlatformReset", Who::None, "camera_id=9", 403},
    {"NRLevel", Who::None, "x=1", 402},
    {"NRLevel", Who::None, "nr_level=4", 403},
    {"GetSystemInfo", Who::None, "x=1", 402},
    {"GetCameraServerInfo", Who::None, "x=1", 402},
    {"GetProtocolVersion", Who::None, "x=1", 402},
    {"GetClientList", Who::None, "x=1", 402},
    {"GetVideoInfo", Who::None, "x=1", 402},
    {"/service-tool/-camera-", Who::None, "", 402},
    {"/service-tool/-camera-", Who::None, "Command=FF3030ZZEF", 402},
    {"/service-tool/-camera-", Who::Holder, "Command=FF3030AAEF", 402},
    // An unknown session is refused before the command is looked at.
    {"GetCameraInfo", Who::Unknown, "", 501},
    {"NoSuchCommand", Who::Unknown, "", 501},
};

// Prepares the state the table's rows rely on: one session with the control right, one without,
// and two cameras that lack certain abilities. Changing this setup changes which result a row
// gets.
class RefusalTest : public SimulatorTest {
  protected:
    void SetUp() override {
        // Must come first, because the lines below already use the simulator.
        SimulatorTest::SetUp();
        CameraState off = sim_->camera(2);
        // A camera that is present but switched off makes SelectCamera answer 406 instead of 302.
        off.poweredOn = false;
        off.hasPanorama = false;
        sim_->setCamera(2, off);
        CameraState dark = sim_->camera(3);
        // Lets the NightMode rows for camera 3 end in 302 although the camera exists.
        dark.nightModeSupported = false;
        sim_->setCamera(3, dark);
        holder_ = open();
        // Control is taken before the second session opens, and that one never asks for it, so its
        // steering requests meet 301.
        command("GetCameraControl", holder_);
        other_ = open();
    }
    std::string target(const Refusal& k) const {
        std::string conn;
        switch (k.who) {
            case Who::None:
                break;
            case Who::Holder:
                conn = holder_;
                break;
            case Who::Other:
                conn = other_;
                break;
            case Who::Unknown:
                conn = "connection_id=00000000";
                break;
        }
        // Puts '&' between the two parts only if both are there: Holder with "x=1" gives
        // "connection_id=...&x=1", while None with "x=1" gives just "x=1".
        std::string query = conn.empty() || !*k.query ? conn + k.query : conn + "&" + k.query;
        // A command starting with '/' is a whole path and gets no prefix.
        std::string path = k.command[0] == '/' ? k.command : kPrefix + k.command;
        // An empty query leaves out the '?' as well.
        return query.empty() ? path : path + "?" + query;
    }
    // Both hold the full "connection_id=..." text, ready for a query; substr(14) cuts out the bare
    // id.
    std::string holder_, other_;
};

TEST_F(RefusalTest, EachCommandRefusesBadRequestsWithItsResultAndChangesNothing) {
    // Taken before the first request, to be compared with the state after the last one.
    const CameraState before = sim_->camera(1);
    // All rows run against the same simulator, so a change made by one of them would still show in
    // the checks after the loop.
    for (const Refusal& k : kRefusals) {
        RawReply r = get(target(k));
        // A refusal is an ordinary HTTP answer; the failure is only in the result header and the
        // body, such as "error=402".
        EXPECT_EQ(r.status, 200) << target(k);
        EXPECT_EQ(r.intHeader("tessaline-status"), k.result) << target(k);
        EXPECT_EQ(r.body, "error=" + std::to_string(k.result) + "\r\n") << target(k);
    }
    // The refused opens have added no session, and the refused close has ended none.
    EXPECT_EQ(sim_->sessions().size(), 2u);
    // The release with an unknown argument was refused, so the right is still with the first
    // session.
    EXPECT_EQ(sim_->controlHolder(), holder_.substr(14));
    // Rows tried to select cameras 2, 3, 5 and 9.
    EXPECT_EQ(sim_->currentCamera(), 1);
    EXPECT_EQ(sim_->nrLevel(), 1);
    EXPECT_EQ(sim_->session(other_.substr(14))->priority, 1);
    // The row with mux=x must not have chosen a channel.
    EXPECT_EQ(sim_->session(other_.substr(14))->videoChannel, 0);
    const CameraState after = sim_->camera(1);
    EXPECT_EQ(after.iris, before.iris);
    EXPECT_EQ(after.resets, before.resets);
    EXPECT_EQ(after.nightMode, before.nightMode);
    // The table asks for a lens reset of this absent camera, which must not be counted.
    EXPECT_EQ(sim_->camera(4).resets, 0);
    // A default-constructed Contacts gives the starting outputs to compare with.
    EXPECT_EQ(sim_->contacts().outputs, Contacts{}.outputs);
}

TEST_F(RefusalTest, AnUnknownCommandIsAnHttp404WithoutAServerResult) {
    // Covers no query, a stray argument and a valid session. An unknown session is missing here
    // because it gets 501 before the command name matters, as the table's last row shows. The
    // elements are spelled as std::string so that the list has one type.
    for (const std::string& query : {std::string(), std::string("?x=1"), "?" + holder_}) {
        RawReply r = get(kPrefix + "NoSuchCommand" + query);
        EXPECT_EQ(r.status, 404) << query;
        // The missing header sets this apart from a refusal: no command ran that could give a
        // result.
        EXPECT_EQ(r.header("tessaline-status"), nullptr) << query;
    }
}

}  // namespace
}  // namespace tespview::simulator::test
