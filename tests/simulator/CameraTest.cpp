// Camera operations: the state they change, the notices they send, the arguments they refuse.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Drives the simulator's camera commands over HTTP and checks each one from three sides: the
// status header of the reply, the camera state read directly from the simulator, and the notice
// sent to the session. Setup opens a session, requests the control right and takes the resulting
// notice, so a test starts with control and nothing waiting. Notices are taken one at a time and
// in order, so a test that leaves one behind would read it in place of the next. State is changed
// directly only for conditions such as a camera without power.
class CameraTest : public SimulatorTest {
  protected:
    void SetUp() override {
        SimulatorTest::SetUp();
        conn_ = open();
        command("GetCameraControl", conn_);
        takeNotice();  // the grant
    }
    // Runs a command in the controlling session and keeps only the result code, where 0 is
    // success.
    int status(const std::string& name, const std::string& rest) {
        return command(name, conn_, rest).intHeader("tessaline-status");
    }
    // Takes the oldest waiting camera notice. When there is none, the reply has status 404, which
    // tests use to prove that a command sent nothing.
    RawReply takeNotice() {
        return get(kPrefix + "GetNotice?timeout=1&" + conn_ + "&notice=camera_operation");
    }
    // A ready-made piece of query string naming the session, joined to other parameters with an
    // ampersand.
    std::string conn_;
};

TEST_F(CameraTest, ArgumentsAreCheckedStrictly) {
    struct Case {
        std::string name, rest;
        int result;
    };
    // A missing, repeated, unknown or malformed parameter gives 402, and a readable one with a
    // value not allowed gives 403: "b=x" is the first kind, "b=1024" the second. Camera 9 is out
    // of range, while camera 4 is a possible number with no usable camera, hence 302. Words are
    // matched by case, so "ON" is refused for back_light.
    const Case cases[] = {
        {"OperateCamera", "&pan=abc", 402},
        {"OperateCamera", "&speed=3", 402},
        {"OperateCamera", "&pan=1&pan=2", 402},
        {"OperateCamera", "&back_light=ON", 403},
        {"OperateCamera", "&focus_mode=blurry", 403},
        {"OperateCamera", "&camera_id=9", 403},
        {"OperateCamera", "&camera_id=4", 302},
        {"OperateCameraOnScreen", "&pan=101&tilt=0", 403},
        {"OperateCameraOnScreen", "&pan=10", 402},
        {"OperateCameraEx", "", 402},
        {"OperateCameraEx", "&p=sideways", 403},
        {"OperateCameraEx", "&b=1024", 403},
        {"OperateCameraEx", "&b=x", 402},
        {"OperateCameraEx", "&r=10", 402},
        {"OperateCameraEx", "&r=10-1024", 403},
        {"SetPTZSpeed", "&p=5", 402},
        {"SetPTZSpeed", "&mode=fast&p=5", 403},
        {"SetPTZSpeed", "&mode=point&p=0", 403},
        {"Exposure", "&camera_id=1&i=5", 402},
        {"Exposure", "&camera_id=1&i=99&s=auto&g=auto", 403},
        {"Exposure", "&camera_id=1&i=x&s=auto&g=auto", 402},
        {"NightMode", "&camera_id=1&night_mode=", 403},
        {"NightMode", "&camera_id=1&night_mode=3", 403},
        {"IrLight", "&ir_id=1&s=2", 403},
        {"IrLight", "&ir_id=5", 302},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(status(k.name, k.rest), k.result) << k.name << k.rest;
    }
    // Refused commands must leave no partial effect, such as the first pan of the repeated pair or
    // a brightness from the out-of-range one.
    CameraState c = sim_->camera(1);
    EXPECT_EQ(c.pan, 0);
    EXPECT_EQ(c.brightness, 512);
}

TEST_F(CameraTest, OperationsNeedTheControlRight) {
    // A second session, while control stays with the first. The arguments sent below are valid, so
    // the missing right is the only ground for refusal.
    std::string other = open();
    for (const char* rest : {"&pan=1"}) {
        EXPECT_EQ(command("OperateCamera", other, rest).intHeader("tessaline-status"), 301);
    }
    EXPECT_EQ(
        command("OperateCameraOnScreen", other, "&pan=1&tilt=1").intHeader("tessaline-status"),
        301);
    EXPECT_EQ(command("OperateCameraEx", other, "&p=left").intHeader("tessaline-status"), 301);
    EXPECT_EQ(command("SetPTZSpeed", other, "&mode=point&p=5").intHeader("tessaline-status"), 301);
    EXPECT_EQ(command("Exposure", other, "&camera_id=1&i=auto&s=auto&g=auto")
                  .intHeader("tessaline-status"),
              301);
    // Without a session at all the code is 501 rather than 301, so a client can tell a missing
    // connection from missing control.
    EXPECT_EQ(
        get(kPrefix + "Exposure?camera_id=1&i=auto&s=auto&g=auto").intHeader("tessaline-status"),
        501);
    // Queries do not.
    EXPECT_EQ(command("Exposure", other, "&camera_id=1").intHeader("tessaline-status"), 0);
}

TEST_F(CameraTest, OperateCameraMovesClampsAndNotifies) {
    // A pan beyond the limit is not an error here: it is clamped, and the command succeeds.
    RawReply r = command("OperateCamera", conn_,
                         "&pan=99999&tilt=-500&zoom=2000&back_light=on&focus_mode=manual"
                         "&focus_value=700");
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    CameraState c = sim_->camera(1);
    EXPECT_EQ(c.pan, c.panRightLimit);
    EXPECT_EQ(c.tilt, -500);
    EXPECT_EQ(c.zoom, 2000);
    EXPECT_TRUE(c.backLight);
    EXPECT_EQ(c.focusMode, 1);
    EXPECT_EQ(c.focusValue, 700);
    RawReply n = takeNotice();
    EXPECT_EQ(n.intHeader("tessaline-notice"), 41);
    // The notice reports the position reached, not the 99999 asked for. It also writes the back
    // light in capitals, although the command takes it in small letters.
    EXPECT_EQ(n.value("pan"), std::to_string(c.panRightLimit));
    EXPECT_EQ(n.value("back_light"), "ON");
    EXPECT_EQ(n.value("focus_mode"), "manual");
    // The same position again moves nothing and sends nothing.
    command("OperateCamera", conn_, "&tilt=-500");
    EXPECT_EQ(takeNotice().intHeader("tessaline-status"), 404);
    // A camera id switches first.
    command("OperateCamera", conn_, "&camera_id=2&pan=10");
    // The switch sends two notices of its own, and they must come before the one for the move, so
    // that a client applies the new pan to camera 2.
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 43);
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 44);
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 41);
    EXPECT_EQ(sim_->camera(2).pan, 10);
}

TEST_F(CameraTest, ScreenAndContinuousOperations) {
    command("OperateCameraOnScreen", conn_, "&pan=50&tilt=-100");
    CameraState c = sim_->camera(1);
    // The screen offsets become position units: 50 gives a pan of 250 and -100 gives a tilt of
    // -375.
    EXPECT_EQ(c.pan, 50 * 1000 / 200);
    EXPECT_EQ(c.tilt, -100 * 1000 * 3 / 800);
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 41);

    int pan = c.pan;
    command("OperateCameraEx", conn_, "&p=left");
    // One step to the left is 500 units, so the pan goes from 250 to -250. Continuous operations
    // are announced with notice 42 rather than 41.
    EXPECT_EQ(sim_->camera(1).pan, pan - 500);
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 42);
    command("OperateCameraEx", conn_, "&z=tele");
    EXPECT_EQ(sim_->camera(1).zoom, 500);
    EXPECT_EQ(takeNotice().value("zoom"), "500");
    command("OperateCameraEx", conn_, "&w=mercury");
    command("OperateCameraEx", conn_, "&r=10-20");
    command("OperateCameraEx", conn_, "&b=720");
    command("OperateCameraEx", conn_, "&e=lock");
    command("OperateCameraEx", conn_, "&s=100");
    c = sim_->camera(1);
    EXPECT_EQ(c.whiteBalance, 4);
    EXPECT_EQ(c.rGain, 10);
    EXPECT_EQ(c.bGain, 20);
    EXPECT_EQ(c.brightness, 720);
    EXPECT_TRUE(c.exposureLocked);
    EXPECT_EQ(c.shutterMode, 2);
    // The state holds white balance as the number 4, and the information reply must turn it back
    // into the word that was sent.
    RawReply info = command("GetCameraInfo", conn_);
    EXPECT_EQ(info.value("white_balance"), "mercury");
    EXPECT_EQ(info.value("rb_gain"), "10-20");
    command("OperateCameraEx", conn_, "&f=near");
    c = sim_->camera(1);
    // Moving the focus by hand also switches it to manual mode.
    EXPECT_EQ(c.focusMode, 1);
    EXPECT_EQ(c.focusValue, 490);
    // The first notice waiting must already show manual focus, so this would fail if one of the
    // settings above had left its own notice in front.
    RawReply focused = takeNotice();
    EXPECT_EQ(focused.intHeader("tessaline-notice"), 42);
    EXPECT_EQ(focused.value("focus_mode"), "manual");
    command("OperateCameraEx", conn_, "&m=dome");
    EXPECT_EQ(sim_->camera(1).focusMode, 3);

    // The speeds for direction and point moves are kept apart, and a command may give just some of
    // the axes.
    EXPECT_EQ(status("SetPTZSpeed", "&mode=direction&p=30&t=40"), 0);
    EXPECT_EQ(status("SetPTZSpeed", "&mode=point&z=7"), 0);
    c = sim_->camera(1);
    EXPECT_EQ(c.directionSpeedPan, 30);
    EXPECT_EQ(c.directionSpeedTilt, 40);
    EXPECT_EQ(c.pointSpeedZoom, 7);
    EXPECT_EQ(command("GetPTZSpeedInfo", conn_, "&camera_id=1").value("direction_t"), "40");
}

TEST_F(CameraTest, ExposureNightModeInfraredAndNoiseReduction) {
    // With only a camera id the command is a query. Once settings are given all three are needed,
    // and the reply shows the state after the change.
    RawReply r = command("Exposure", conn_, "&camera_id=1");
    EXPECT_EQ(r.body, "iris=auto\r\nshutter=auto\r\ngain=auto\r\n");
    r = command("Exposure", conn_, "&camera_id=1&i=5&s=auto&g=3");
    EXPECT_EQ(r.body, "iris=5\r\nshutter=auto\r\ngain=3\r\n");
    EXPECT_EQ(sim_->camera(1).iris, 5);

    EXPECT_EQ(command("NightMode", conn_, "&camera_id=1").body,
              "night_mode=OFF\r\nauto_dn=off\r\n");
    EXPECT_EQ(command("NightMode", conn_, "&camera_id=1&night_mode=ON").value("night_mode"), "ON");
    // Camera id 0 reaches camera 1 as well, as the next query shows. The number 2 is another way
    // to write auto.
    EXPECT_EQ(command("NightMode", conn_, "&camera_id=0&night_mode=2").value("night_mode"), "auto");
    EXPECT_EQ(get(kPrefix + "NightMode?camera_id=1").value("night_mode"), "auto");
    // Reading needs no session, but setting does.
    EXPECT_EQ(get(kPrefix + "NightMode?camera_id=1&night_mode=OFF").intHeader("tessaline-status"),
              501);
    CameraState c = sim_->camera(2);
    // The state is a copy, so the change takes effect only when it is handed back. An unsupported
    // camera then refuses even the query.
    c.nightModeSupported = false;
    sim_->setCamera(2, c);
    EXPECT_EQ(status("NightMode", "&camera_id=2"), 302);

    EXPECT_EQ(command("IrLight", conn_, "&ir_id=1").body, "status=OFF\r\n");
    EXPECT_EQ(command("IrLight", conn_, "&ir_id=1&s=1").body, "status=ON\r\n");
    EXPECT_TRUE(sim_->camera(1).irLight);

    EXPECT_EQ(get(kPrefix + "NRLevel").body, "nr_level=1\r\n");
    // Unlike night mode, the noise reduction level can be set without a session. Level 3 is
    // accepted and 4 is refused.
    EXPECT_EQ(get(kPrefix + "NRLevel?nr_level=3").body, "nr_level=3\r\n");
    EXPECT_EQ(sim_->nrLevel(), 3);
    EXPECT_EQ(get(kPrefix + "NRLevel?nr_level=4").intHeader("tessaline-status"), 403);
}

TEST_F(CameraTest, MaintenanceCountersResetsAndServiceTool) {
    EXPECT_EQ(get(kPrefix + "GetTotalValue?camera_id=1&item=all").body,
              "camera_pd_time=1200\r\nplatform_pd_time=1150\r\npan_count=3400\r\n"
              "tilt_count=2100\r\n");
    EXPECT_EQ(get(kPrefix + "GetTotalValue?camera_id=1&item=pan").intHeader("tessaline-status"),
              403);
    EXPECT_EQ(get(kPrefix + "GetTotalValue?camera_id=1").intHeader("tessaline-status"), 402);

    command("OperateCamera", conn_, "&pan=300&tilt=200");
    // Clears the notice of the move, so that the one read after the reset is the reset's own.
    takeNotice();
    EXPECT_EQ(get(kPrefix + "PlatformReset?camera_id=1").intHeader("tessaline-status"), 0);
    CameraState c = sim_->camera(1);
    EXPECT_EQ(c.pan, 0);
    EXPECT_EQ(c.tilt, 0);
    // The count goes from 3400 to 3401 for the one move. The return to 0 by the reset is not
    // counted as another.
    EXPECT_EQ(c.panCount, 3401);
    EXPECT_EQ(takeNotice().intHeader("tessaline-notice"), 41);
    get(kPrefix + "CameraReset?camera_id=0");
    get(kPrefix + "LenzReset?camera_id=1");
    // The platform, camera and lens resets share one counter, and the one sent to camera id 0
    // counts for camera 1 too.
    EXPECT_EQ(sim_->camera(1).resets, 3);
    EXPECT_EQ(get(kPrefix + "LenzReset?camera_id=12").intHeader("tessaline-status"), 403);

    RawReply r = get("/service-tool/-camera-?Command=FF30300102EF");
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(r.body, "FE30300102EF");
    // In order: an odd number of digits, no closing EF, a wrong first byte, and characters that
    // are not hexadecimal.
    for (const char* bad : {"FF3030EF0", "FF30300102", "AA30300102EF", "FF3030zzEF"}) {
        EXPECT_EQ(
            get(std::string("/service-tool/-camera-?Command=") + bad).intHeader("tessaline-status"),
            402)
            << bad;
    }
}

TEST_F(CameraTest, SwitchedOffOrDisabledCamerasCannotBeMoved) {
    // Loss of power must stop all three ways of moving, and the session keeps its control right,
    // so moving works again once power is back.
    sim_->setCameraPower(1, false);
    EXPECT_EQ(status("OperateCamera", "&pan=10"), 406);
    EXPECT_EQ(status("OperateCameraOnScreen", "&pan=10&tilt=0"), 406);
    EXPECT_EQ(status("OperateCameraEx", "&p=left"), 406);
    sim_->setCameraPower(1, true);
    EXPECT_EQ(status("OperateCamera", "&pan=10"), 0);
    CameraState c = sim_->camera(2);
    c.enabled = false;
    sim_->setCamera(2, c);
    // A disabled camera cannot be selected, and the failed attempt must leave camera 1 current. It
    // can still be queried, which is how a client learns that it is disabled.
    EXPECT_EQ(status("SelectCamera", "&camera_id=2"), 406);
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=2").value("camera_status"), "disabled");
    EXPECT_EQ(sim_->currentCamera(), 1);
}

class NightModeRetryTest : public CameraTest {
  protected:
    // Starts from the inherited options, so the night mode rule is the only difference from the
    // other camera tests.
    SimulatorOptions makeOptions() override {
        SimulatorOptions o = CameraTest::makeOptions();
        o.nightModeNeedsPriorityZero = true;
        return o;
    }
};

TEST_F(NightModeRetryTest, SettingTakesOnlyAtPriorityZero) {
    // The setting is not applied, and the client learns this from the value in the reply, which
    // still says OFF. It has to compare that value with what it asked for.
    EXPECT_EQ(command("NightMode", conn_, "&camera_id=1&night_mode=ON").value("night_mode"), "OFF");
    command("Priority", conn_, "&priority=0");
    // The same session succeeds once its priority is 0. The number 1 stands for ON here.
    EXPECT_EQ(command("NightMode", conn_, "&camera_id=1&night_mode=1").value("night_mode"), "ON");
    EXPECT_EQ(sim_->camera(1).nightMode, 1);
}

}  // namespace
}  // namespace tespview::simulator::test
