// Camera information, lists, night mode, server type and the extended queries against the
// simulator.
#include <gtest/gtest.h>

#include <cstring>

#include "SimulatorFixture.h"
#include "protocol/CameraQueries.h"
#include "protocol/ExtendedQueries.h"
#include "tespview/types.h"

namespace tespview::protocol {
namespace {

using simulator::Fault;
using test::kPrefix;
using test::SimulatorTest;
using Paths = std::vector<std::string>;

// Sends the query commands to the simulator behind the fixture and checks the result code, the
// decoded fields and the exact request targets. A test may set state or faults on sim_, then calls
// open(ctx_) where it needs a session. line(ctx_) gives the "connection_id=..." text that stands
// first among the parameters of a session's requests. open() also starts the request log afresh,
// so the expected lists hold what followed it.
TEST_F(SimulatorTest, CurrentCameraInformation) {
    // The state is edited as a copy and takes effect with setCamera(). Values away from zero
    // matter because info starts zeroed: a field that the reader skipped would otherwise pass.
    simulator::CameraState one = sim_->camera(1);
    one.typeText = "(none)";
    one.pan = -1234;
    one.backLight = true;
    one.focusMode = 3;
    one.whiteBalance = 5;
    one.rGain = 100;
    one.bGain = 900;
    sim_->setCamera(1, one);
    open(ctx_);
    CameraInfo info{};
    // This form, without a camera id, gives 1 here, while the form with an id gives 0 in the next
    // test. One "== 0" check does not serve both.
    EXPECT_EQ(GetCameraInfo(&ctx_, &info), 1);
    EXPECT_EQ(targets(), Paths{kPrefix + "GetCameraInfo?" + line(ctx_)});
    EXPECT_STREQ(info.typeText, "(none)");
    EXPECT_EQ(info.powerOn, 1);
    EXPECT_EQ(info.cameraId, 1);
    EXPECT_EQ(info.pan, -1234);
    EXPECT_EQ(info.backLight, 1);
    EXPECT_EQ(info.focusMode, 3);
    EXPECT_EQ(info.whiteBalance, 5);
    EXPECT_EQ(info.rGain, 100);
    EXPECT_EQ(info.bGain, 900);
    EXPECT_EQ(info.panLeftEnd, one.panLeftEnd);
    EXPECT_EQ(info.zoomTeleLimit, one.zoomTeleLimit);
    EXPECT_EQ(info.viewDown, one.viewDown);
    EXPECT_EQ(info.enabled, 1);
}

TEST_F(SimulatorTest, CameraInformationByIdWithAndWithoutSession) {
    sim_->setCameraPower(2, false);
    CameraInfo info{};
    // A camera that is switched off still answers with result 0; the state is told by powerOn, not
    // by an error. The query works before any session is open.
    ASSERT_EQ(GetCameraInfo(&ctx_, 2, &info), 0);
    EXPECT_EQ(info.powerOn, 0);
    EXPECT_EQ(info.cameraId, 2);
    open(ctx_);
    // The same info is used again, so cameraId going from 2 to 3 and powerOn from 0 to 1 shows
    // that the new reply replaced the old values.
    ASSERT_EQ(GetCameraInfo(&ctx_, 3, &info), 0);
    EXPECT_EQ(info.cameraId, 3);
    EXPECT_EQ(info.powerOn, 1);
    EXPECT_EQ(GetCameraInfo(&ctx_, 7, &info), -5);  // no such camera
    // Camera 7 stands in the list, so the id is sent and the -5 comes from the answer, not from a
    // check made beforehand. The query for camera 2 is missing because it came before open().
    EXPECT_EQ(targets(), (Paths{kPrefix + "GetCameraInfo?" + line(ctx_) + "&camera_id=3",
                                kPrefix + "GetCameraInfo?" + line(ctx_) + "&camera_id=7"}));
    EXPECT_EQ(sim_->requests().size(), 2u);
}

TEST_F(SimulatorTest, PresetTableFromTheList) {
    std::vector<simulator::Preset> presets(3);
    presets[0].id = 1;
    presets[0].name = "Door";
    presets[0].cameraId = 2;
    presets[0].pan = 100;
    presets[0].focusMode = 1;
    presets[1].id = 4;
    presets[1].name = "position_9 lookalike";
    presets[1].backLight = true;
    presets[2].id = 20;
    presets[2].tilt = -50;
    sim_->setPresets(presets);
    open(ctx_);
    ASSERT_EQ(GetPresetList(&ctx_), 0);
    EXPECT_EQ(targets(), Paths{kPrefix + "GetPresetList?" + line(ctx_)});
    // The name holding "position_" adds a block of its own, counted but not valid.
    EXPECT_EQ(ctx_.presetCount, 4);
    // A preset lands in the slot of its id minus one: id 1 in slot 0, id 4 in slot 3, id 20 in
    // slot 19. Slot 1 belongs to id 2, which the list does not hold, so its flags stay 0.
    const PresetEntry& door = ctx_.presets[0];
    EXPECT_EQ(door.cameraId, 2);
    EXPECT_EQ(door.pan, 100);
    EXPECT_EQ(door.focusMode, 1);
    EXPECT_EQ(door.flags, 0x7Fu);
    // Blocks are cut wherever "position_" stands: preset 4's lines went to the block that its
    // name started, numbered 9, and preset 4 is left with no values.
    EXPECT_EQ(ctx_.presets[3].flags, 0u);
    EXPECT_EQ(ctx_.presets[8].backLight, 1);
    // A value whose line did not come leaves its flag clear and the field at tespvNoop.
    EXPECT_EQ(ctx_.presets[8].flags & kPresetFocusMode, 0u);
    EXPECT_EQ(ctx_.presets[8].focusMode, tespvNoop);
    EXPECT_EQ(ctx_.presets[19].tilt, -50);
    EXPECT_EQ(ctx_.presets[19].backLight, 0);
    // Here the backlight is 0 because the server said so: the set flag tells a sent zero from a
    // value that never came.
    EXPECT_EQ(ctx_.presets[19].flags & kPresetBackLight, kPresetBackLight);
    EXPECT_EQ(ctx_.presets[1].flags, 0u);

    sim_->addFault(Fault::result(501, "GetPresetList"));
    EXPECT_EQ(GetPresetList(&ctx_), -3);
    EXPECT_EQ(ctx_.presetCount, 4);  // a failed command leaves the table
}

TEST_F(SimulatorTest, ContactsAtSessionStart) {
    // The simulator counts contacts from one, the arrays from zero: input 2 is read back from
    // inputs[1] and output 8 from outputs[7].
    sim_->setInput(2, 1);
    sim_->setOutput(8, 1);
    open(ctx_);
    IoStatusSet contacts{};
    ASSERT_EQ(ExternalIOStatus(&ctx_, &contacts), 0);
    EXPECT_EQ(targets(), Paths{kPrefix + "ExternalIOStatus?" + line(ctx_) + "&imask=00&omask=00"});
    EXPECT_EQ(contacts.inputs[1], 1);
    EXPECT_EQ(contacts.inputs[0], 0);
    EXPECT_EQ(contacts.outputs[7], 1);
    EXPECT_EQ(contacts.motion[0], 0);
    // The result structure is optional; with null the command still runs and reports its result.
    EXPECT_EQ(ExternalIOStatus(&ctx_, nullptr), 0);
}

TEST_F(SimulatorTest, PanoramaAndSpeedInformation) {
    open(ctx_);
    PanoramaInfo pano{};
    ASSERT_EQ(GetPanoramaInfo(&ctx_, 2, &pano), 0);
    EXPECT_EQ(pano.cameraId, 2);
    EXPECT_GT(pano.imageWidth, 0);
    PtzSpeedInfo speed{};
    ASSERT_EQ(GetPTZSpeedInfo(&ctx_, 1, &speed), 0);
    // The expected speeds are read from the simulator and not written out, so new defaults there
    // do not break this test.
    const simulator::CameraState one = sim_->camera(1);
    EXPECT_EQ(speed.directionP, one.directionSpeedPan);
    EXPECT_EQ(speed.directionZMax, one.speedMax);
    EXPECT_EQ(targets(), (Paths{kPrefix + "GetPanoramaInfo?" + line(ctx_) + "&camera_id=2",
                                kPrefix + "GetPTZSpeedInfo?" + line(ctx_) + "&camera_id=1"}));
}

TEST_F(SimulatorTest, ServerTypeFromTheVersion) {
    // Eight bytes hold the seven characters of "QX-550R" and the terminator with nothing to spare.
    // The query needs no session, so its target carries no connection line.
    char version[8];
    EXPECT_EQ(GetServerType(&ctx_, version, sizeof version), kServerQX550R);
    EXPECT_STREQ(version, "QX-550R");
    EXPECT_EQ(targets(), Paths{kPrefix + "GetSystemInfo"});
    sim_->setVersion("QX320 Ver. 3.1");
    // With a null buffer of size 0 the caller gets the type alone.
    EXPECT_EQ(GetServerType(&ctx_, nullptr, 0), kServerQX320Ver3);
    sim_->setVersion("Camera Server 1.0");
    EXPECT_EQ(GetServerType(&ctx_, nullptr, 0), kServerUnknown);
    // A reply without a version line ends as the unknown type, the same answer as for a version
    // text that matches no model.
    sim_->addFault(Fault::replaceBody("model=QX\r\n", "GetSystemInfo"));
    EXPECT_EQ(GetServerType(&ctx_, nullptr, 0), kServerUnknown);
}

TEST_F(SimulatorTest, NightModeConfirmedTakesOneRequest) {
    open(ctx_);
    EXPECT_EQ(NightMode(&ctx_, 1, 1), 1);
    EXPECT_EQ(targets(), Paths{kPrefix + "NightMode?" + line(ctx_) + "&camera_id=1&night_mode=ON"});
    // -1 asks for the mode without setting it and gives back the 1 set above. The return value is
    // the mode itself, so the 0 further down means "off" as well as success.
    EXPECT_EQ(NightMode(&ctx_, 1, -1), 1);
    EXPECT_EQ(NightMode(&ctx_, 1, 2), 2);
    EXPECT_EQ(NightMode(&ctx_, 1, 0), 0);
    EXPECT_EQ(sim_->camera(1).nightMode, 0);
}

// Keeps the fixture's usual options and adds one, under which the simulator refuses a night mode
// change from a session whose priority is not zero.
class PriorityZeroSimulatorTest : public SimulatorTest {
    simulator::SimulatorOptions makeOptions() override {
        simulator::SimulatorOptions o = SimulatorTest::makeOptions();
        o.nightModeNeedsPriorityZero = true;
        return o;
    }
};

TEST_F(PriorityZeroSimulatorTest, NightModeIsRetriedAtPriorityZero) {
    open(ctx_, 3);
    EXPECT_EQ(NightMode(&ctx_, 2, 2), 2);
    // The first try sends the mode as "auto" and is refused. The server type is then looked up,
    // the priority lowered to 0, the command repeated with the number 2, and the priority put back
    // to 3. Without the last step the session would stay at priority 0.
    const std::string conn = line(ctx_);
    EXPECT_EQ(targets(),
              (Paths{kPrefix + "NightMode?" + conn + "&camera_id=2&night_mode=auto",
                     kPrefix + "GetSystemInfo", kPrefix + "Priority?" + conn + "&priority=0",
                     kPrefix + "NightMode?" + conn + "&camera_id=2&night_mode=2",
                     kPrefix + "Priority?" + conn + "&priority=3"}));
    EXPECT_EQ(sim_->camera(2).nightMode, 2);
    EXPECT_EQ(sim_->sessions()[0].priority, 3);

    // Other server models are not retried.
    sim_->setVersion("QX470 1.0");
    // Clearing the log makes the count below cover this call alone: the refused NightMode and the
    // GetSystemInfo that rules out a retry. The changed version is noticed, so the type is looked
    // up again for each refusal seen here.
    sim_->clearRequests();
    EXPECT_EQ(NightMode(&ctx_, 2, 1), -8);
    EXPECT_EQ(targets().size(), 2u);
}

TEST_F(SimulatorTest, InfraredLight) {
    open(ctx_);
    // -1 leaves out the "s" parameter and so reads the light; 0 and 1 are the states returned.
    EXPECT_EQ(IrLight(&ctx_, 1, -1), 0);
    EXPECT_EQ(IrLight(&ctx_, 1, 1), 1);
    EXPECT_TRUE(sim_->camera(1).irLight);
    // A good reply that lacks the expected line gives -8, so it cannot be mistaken for a light
    // that is off.
    sim_->addFault(Fault::replaceBody("other=1\r\n", "IrLight"));
    EXPECT_EQ(IrLight(&ctx_, 1, -1), -8);
    EXPECT_EQ(targets(), (Paths{kPrefix + "IrLight?" + line(ctx_) + "&ir_id=1",
                                kPrefix + "IrLight?" + line(ctx_) + "&ir_id=1&s=1",
                                kPrefix + "IrLight?" + line(ctx_) + "&ir_id=1"}));
}

TEST_F(SimulatorTest, ExtendedQueriesOutsideASession) {
    // These functions take a bare connection and, where they have a session parameter, the
    // connection line as text. Null leaves that line out of the request, as the targets at the end
    // show.
    HttpConnection* conn = &ctx_.commandConn;
    CameraInfoEx ex{};
    ASSERT_EQ(GetCameraInfoEx(conn, nullptr, 1, &ex), 0);
    EXPECT_EQ(ex.farFixedFocus, 1);
    EXPECT_EQ(ex.domeFocus, 0);
    EXPECT_EQ(ex.irisMax, sim_->camera(1).irisMax);
    PanoramaInfoEx pano{};
    ASSERT_EQ(GetPanoramaInfoEx(conn, nullptr, 1, &pano), 0);
    // The year must be a full one; a count from 1900, such as 125, would fail here.
    EXPECT_GT(pano.year, 2000);
    SystemInfo system{};
    ASSERT_EQ(GetSystemInfo(conn, &system), 0);
    EXPECT_STREQ(system.version, "QX-550R/2.10");
    EXPECT_STREQ(system.serverStatusText, "running");
    CameraServerInfo server{};
    ImageSizeEntry size{};
    ASSERT_EQ(GetCameraServerInfo(conn, &server, 2, &size), 0);
    EXPECT_EQ(server.numberOfAvailableCameras, 3);
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(size.height, 240);
    EXPECT_EQ(size.quality, sim_->options().jpegQuality);
    // The target list holds GetCameraServerInfo twice, so the size index is judged after the
    // reply: 2 picks 320x240 and 4 gives -5. The server part may be null.
    EXPECT_EQ(GetCameraServerInfo(conn, nullptr, 4, &size), -5);
    char text[4];
    ASSERT_EQ(GetProtocolVersion(conn, text, sizeof text), 0);
    EXPECT_STREQ(text, "1.0");
    VideoInfo video{};
    ASSERT_EQ(GetVideoInfo(conn, nullptr, &video), 0);
    EXPECT_EQ(video.imageWidth, sim_->options().defaultImageWidth);
    // Starting at -1 proves that the 0 below was written by the call.
    int16_t dayNight = -1;
    ASSERT_EQ(GetDayNightMode(conn, nullptr, 1, &dayNight), 0);
    EXPECT_EQ(dayNight, 0);
    IoConfigRecord config{};
    ASSERT_EQ(ExternalIOConfig(conn, &config), 0);
    EXPECT_EQ(config.inputCount, 8);
    EXPECT_EQ(config.outputCount, 8);
    EXPECT_EQ(config.values.motion[7], 1);
    // Function and command names differ in places: GetPanoramaInfoEx sends GetPanoramaInfo, and
    // GetDayNightMode sends NightMode without a mode, which only reads it.
    EXPECT_EQ(targets(), (Paths{kPrefix + "GetCameraInfoEx?camera_id=1",
                                kPrefix + "GetPanoramaInfo?camera_id=1", kPrefix + "GetSystemInfo",
                                kPrefix + "GetCameraServerInfo", kPrefix + "GetCameraServerInfo",
                                kPrefix + "GetProtocolVersion", kPrefix + "GetVideoInfo",
                                kPrefix + "NightMode?camera_id=1", kPrefix + "ExternalIOConfig"}));
}

TEST_F(SimulatorTest, ExtendedQueriesInsideASession) {
    open(ctx_);
    const std::string conn = line(ctx_);
    HttpConnection* c = &ctx_.commandConn;
    PtzSpeedTable table{};
    ASSERT_EQ(GetPTZSpeedTable(c, conn.c_str(), 1, &table), 0);
    EXPECT_EQ(table.pointP, sim_->camera(1).pointSpeedPan);
    EXPECT_EQ(table.allowDiagonalMove, 1);
    int32_t count = 0;
    ClientInfo client{};
    ASSERT_EQ(GetClientList(c, &count, 1, &client), 0);
    EXPECT_EQ(count, 1);
    // The client list carries the bare id, while the session keeps the whole line, so the key is
    // put in front before comparing.
    EXPECT_EQ("connection_id=" + std::string(client.connectionId), conn);
    EXPECT_STREQ(client.protocol, "HTTP/1.1");
    EXPECT_EQ(GetClientList(c, &count, 2, &client), -5);
    VideoInfo video{};
    ASSERT_EQ(GetVideoInfo(c, conn.c_str(), &video), 0);

    ExternalIoValues values{};
    // Output 3 is set to 1, which goes out as "o=--1": one character for each output, with a dash
    // for those to be left alone. With true, as in the next call, no parameter is sent and the
    // state is only read.
    ASSERT_EQ(ExternalIO(c, false, &values, 3, 1), 0);
    EXPECT_EQ(sim_->contacts().outputs[2], 1);
    EXPECT_EQ(values.outputs[2], 1);
    ASSERT_EQ(ExternalIO(c, true, &values, 0, 0), 0);
    // The mask goes out as binary digits, so 5 becomes "omask=101".
    ASSERT_EQ(ExternalIOStatusEx(c, conn.c_str(), false, &values, 2, 5), 0);
    ASSERT_EQ(ExternalIOStatusEx(c, conn.c_str(), true, &values, 0, 0), 0);
    EXPECT_EQ(values.outputs[2], 1);
    // The count taken here proves that the selector 3 is refused with -5 before anything is sent.
    const size_t before = sim_->requestCount();
    EXPECT_EQ(ExternalIOStatusEx(c, conn.c_str(), false, &values, 3, 5), -5);
    EXPECT_EQ(sim_->requestCount(), before);
    EXPECT_EQ(targets(),
              (Paths{kPrefix + "GetPTZSpeedInfo?" + conn + "&camera_id=1",
                     kPrefix + "GetClientList", kPrefix + "GetClientList",
                     kPrefix + "GetVideoInfo?" + conn, kPrefix + "ExternalIO?o=--1",
                     kPrefix + "ExternalIO", kPrefix + "ExternalIOStatus?" + conn + "&omask=101",
                     kPrefix + "ExternalIOStatus?" + conn}));
}

}  // namespace
}  // namespace tespview::protocol
