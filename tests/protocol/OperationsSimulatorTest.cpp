// Camera operation commands against the simulator.
#include <gtest/gtest.h>

#include "SimulatorFixture.h"
#include "protocol/CameraOperations.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionCommands.h"

namespace tespview::protocol {
namespace {

using simulator::Fault;
using test::kPrefix;
using test::SimulatorTest;
using Paths = std::vector<std::string>;

// Runs camera operations through an open session and checks both ends: the request targets the
// simulator received and the camera state they left. The fixture opens the session, takes the
// control right and then empties the request log, so a test sees just its own requests. Bad
// arguments give -5 without any traffic, while a refusal for lack of control comes from the server
// as -10. N marks an argument that is left out.
constexpr int32_t N = kNoOperation;

// A session that holds the control right.
class OperationsTest : public SimulatorTest {
  protected:
    // The order matters: control can be taken once the session is open, and the log is cleared
    // last so that neither of those requests appears in targets().
    void SetUp() override {
        SimulatorTest::SetUp();
        open(ctx_);
        ASSERT_EQ(GetCameraControl(&ctx_), 0);
        sim_->clearRequests();
        conn_ = line(ctx_);
    }
    // The connection_id=... part of the query, which exists once the session is open; expected
    // targets are built from it.
    std::string conn_;
};

TEST_F(OperationsTest, OperateCameraMovesToTheEntry) {
    PresetEntry entry{};
    entry.pan = 1500;
    entry.tilt = -400;
    entry.zoom = 2000;
    entry.backLight = 1;
    // The flags choose which fields are sent. A field without its flag stays out of the query,
    // whatever value it holds.
    entry.flags = kPresetPan | kPresetTilt | kPresetZoom | kPresetBackLight;
    ASSERT_EQ(OperateCamera(&ctx_, &entry), 0);
    EXPECT_EQ(targets(), Paths{kPrefix + "OperateCamera?" + conn_ +
                               "&pan=1500&tilt=-400&zoom=2000&back_light=on"});
    const simulator::CameraState one = sim_->camera(1);
    EXPECT_EQ(one.pan, 1500);
    EXPECT_EQ(one.tilt, -400);
    EXPECT_TRUE(one.backLight);

    // This replaces the earlier flags, so the focus mode alone is asked for. The value 5 is
    // refused locally, and the request count stays at the 1 from the first move.
    entry.flags = kPresetFocusMode;
    entry.focusMode = 5;
    EXPECT_EQ(OperateCamera(&ctx_, &entry), -5);
    EXPECT_EQ(sim_->requestCount(), 1u);
}

TEST_F(OperationsTest, SelectPresetUsesTheTable) {
    std::vector<simulator::Preset> presets(1);
    presets[0].id = 2;
    presets[0].cameraId = 1;
    presets[0].pan = 700;
    sim_->setPresets(presets);
    // SelectPreset works from the table this call fetches, so the simulator's presets must be set
    // before it.
    ASSERT_EQ(GetPresetList(&ctx_), 0);
    sim_->clearRequests();
    EXPECT_EQ(SelectPreset(&ctx_, 21), -5);
    EXPECT_EQ(SelectPreset(&ctx_, 3), -5);  // empty slot
    EXPECT_EQ(SelectPreset(&ctx_, 0), -5);
    EXPECT_EQ(sim_->requestCount(), 0u);
    // The preset is found by its id, 2, although it is the first and sole entry in the list.
    ASSERT_EQ(SelectPreset(&ctx_, 2), 0);
    EXPECT_EQ(sim_->camera(1).pan, 700);
    // Unlike the flagged entry in the test above, a preset sends its whole position. The test sets
    // just the pan; the other numbers are what the simulator's Preset holds by default.
    EXPECT_EQ(targets(),
              Paths{kPrefix + "OperateCamera?" + conn_ +
                    "&camera_id=1&pan=700&tilt=0&zoom=1000&back_light=off&focus_value=500"});
}

TEST_F(OperationsTest, ContinuousOperationsSendOneParameter) {
    ASSERT_EQ(OperateCameraEx(&ctx_, 1, N, N, N, N, N, N, N, N, N), 0);
    EXPECT_LT(sim_->camera(1).pan, 0);
    // The seventh and eighth arguments travel as one parameter, r=0-1023, and the second of them
    // ends up in bGain.
    ASSERT_EQ(OperateCameraEx(&ctx_, N, N, N, N, N, N, 0, 1023, N, N), 0);
    EXPECT_EQ(sim_->camera(1).bGain, 1023);
    ASSERT_EQ(OperateCameraEx(&ctx_, N, N, 2, N, N, N, N, N, N, N), 0);
    // BackLightEx goes out as the same OperateCameraEx command, with step 2 turned into b=576.
    ASSERT_EQ(BackLightEx(&ctx_, 2), 0);
    EXPECT_EQ(sim_->camera(1).brightness, 576);
    EXPECT_EQ(targets(), (Paths{kPrefix + "OperateCameraEx?" + conn_ + "&p=left",
                                kPrefix + "OperateCameraEx?" + conn_ + "&r=0-1023",
                                kPrefix + "OperateCameraEx?" + conn_ + "&f=far",
                                kPrefix + "OperateCameraEx?" + conn_ + "&b=576"}));
}

TEST_F(OperationsTest, RefusedOperationsSendNothing) {
    const struct {
        // The first row asks for two operations at once. A row of nothing but N returns 0, since
        // there is nothing to do, yet it sends no request either. The seventh and eighth values
        // must come as a pair, so 100 alone is refused, and 1024 is one above the 1023 accepted
        // elsewhere.
        int32_t args[10];
        ProtocolResult result;
    } cases[] = {
        {{1, 1, N, N, N, N, N, N, N, N}, -5},   {{N, N, N, N, N, N, N, N, N, N}, 0},
        {{N, N, N, N, N, N, 100, N, N, N}, -5}, {{N, N, N, N, N, N, 1024, 5, N, N}, -5},
        {{N, N, N, N, N, N, N, N, -1, N}, -5},  {{9, N, N, N, N, N, N, N, N, N}, -5},
        {{N, 3, N, N, N, N, N, N, N, N}, -5},   {{N, N, N, 5, N, N, N, N, N, N}, -5},
        {{N, N, N, N, 3, N, N, N, N, N}, -5},   {{N, N, N, N, N, 10, N, N, N, N}, -5},
        {{N, N, N, N, N, N, N, N, N, 2}, -5},
    };
    for (const auto& c : cases) {
        const int32_t* a = c.args;
        EXPECT_EQ(
            OperateCameraEx(&ctx_, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]),
            c.result);
    }
    EXPECT_EQ(BackLightEx(&ctx_, 4), -5);
    EXPECT_EQ(SetPTZSpeed(&ctx_.commandConn, conn_.c_str(), 3, 1, 1, 1), -5);
    // The name becomes part of the request path, so a slash or a question mark in it would change
    // which command is addressed or add a parameter.
    EXPECT_EQ(CameraCommand(&ctx_.commandConn, "../service-tool/-camera-", 1), -5);
    EXPECT_EQ(CameraCommand(&ctx_.commandConn, "CameraReset?x=1", 1), -5);
    uint8_t buffer[8];
    int32_t real = -1;
    // Each text holds a character that would split or alter the request line: a space, a line
    // break, an ampersand, a hash or a control character.
    for (const char* text : {"01 02", "01\r\n02", "01&x=2", "01#", "\x7f"}) {
        EXPECT_EQ(ServiceToolCommand(&ctx_.commandConn, text, buffer, 8, &real), -5) << text;
    }
    EXPECT_EQ(sim_->requestCount(), 0u);
}

TEST_F(OperationsTest, WithoutControlTheServerRefuses) {
    // The session itself stays open, so the calls below reach the server and bring back its
    // refusal.
    ASSERT_EQ(ReleaseCameraControl(&ctx_), 0);
    EXPECT_EQ(OperateCameraEx(&ctx_, 0, N, N, N, N, N, N, N, N, N), -10);
    EXPECT_EQ(OperateCameraOnScreen(&ctx_, 10, 10), -10);
    EXPECT_EQ(ToErrorCode(-10), tespvErrorNoControlRight);
}

TEST_F(OperationsTest, OnScreenSpeedsAndExposure) {
    ASSERT_EQ(OperateCameraOnScreen(&ctx_, 60, -80), 0);
    ASSERT_EQ(SetPanTiltSpeed(&ctx_, 30, 40), 0);
    ASSERT_EQ(SetZoomSpeed(&ctx_, 20), 0);
    // Mode 1 is sent as mode=point, where the two calls above use mode=direction. The N for tilt
    // leaves t out of the query instead of sending a zero.
    ASSERT_EQ(SetPTZSpeed(&ctx_.commandConn, conn_.c_str(), 1, 60, N, 70), 0);
    EXPECT_EQ(sim_->camera(1).directionSpeedPan, 30);
    EXPECT_EQ(sim_->camera(1).pointSpeedZoom, 70);
    // A shutter of 0 means automatic: it goes out as s=auto and is read back as 0.
    ASSERT_EQ(ExposureManual(&ctx_, 1, 5, 0, 3), 0);
    ExposureValues exposure{};
    // Reading uses the same Exposure command as setting; leaving out i, s and g makes it a query.
    ASSERT_EQ(GetExposure(&ctx_.commandConn, conn_.c_str(), 1, &exposure), 0);
    EXPECT_EQ(exposure.iris, 5);
    EXPECT_EQ(exposure.shutter, 0);
    EXPECT_EQ(exposure.gain, 3);
    ASSERT_EQ(ExposureAuto(&ctx_, 1), 0);
    EXPECT_EQ(targets(),
              (Paths{kPrefix + "OperateCameraOnScreen?" + conn_ + "&pan=60&tilt=-80",
                     kPrefix + "SetPTZSpeed?" + conn_ + "&mode=direction&p=30&t=40",
                     kPrefix + "SetPTZSpeed?" + conn_ + "&mode=direction&z=20",
                     kPrefix + "SetPTZSpeed?" + conn_ + "&mode=point&p=60&z=70",
                     kPrefix + "Exposure?" + conn_ + "&camera_id=1&i=5&s=auto&g=3",
                     kPrefix + "Exposure?" + conn_ + "&camera_id=1",
                     kPrefix + "Exposure?" + conn_ + "&camera_id=1&i=auto&s=auto&g=auto"}));
}

TEST_F(OperationsTest, MaintenanceCommands) {
    HttpConnection* c = &ctx_.commandConn;
    int16_t level = 2;
    ASSERT_EQ(NRLevel(c, false, &level), 0);
    EXPECT_EQ(sim_->nrLevel(), 2);
    // Cleared so that the 2 expected below must come from the reply. The flag picks the direction:
    // false sends the level, true asks for it, and the command then carries no nr_level.
    level = 0;
    ASSERT_EQ(NRLevel(c, true, &level), 0);
    EXPECT_EQ(level, 2);
    TotalValues totals{};
    ASSERT_EQ(GetTotalValue(c, 1, &totals), 0);
    EXPECT_EQ(totals.panCount, sim_->camera(1).panCount);
    for (const char* name : {"CameraReset", "LenzReset", "PlatformReset"}) {
        ASSERT_EQ(CameraCommand(c, name, 1), 0) << name;
    }
    // One for each of the three commands in the loop, which all count on the same camera.
    EXPECT_EQ(sim_->camera(1).resets, 3);
    EXPECT_EQ(
        targets(),
        (Paths{kPrefix + "NRLevel?nr_level=2", kPrefix + "NRLevel",
               kPrefix + "GetTotalValue?camera_id=1&item=all", kPrefix + "CameraReset?camera_id=1",
               kPrefix + "LenzReset?camera_id=1", kPrefix + "PlatformReset?camera_id=1"}));
}

TEST_F(OperationsTest, ServiceToolCopiesAtMostTheBuffer) {
    HttpConnection* c = &ctx_.commandConn;
    uint8_t buffer[4] = {0, 0, 0, 0};
    int32_t real = -1;
    // The ten-character reply is longer than the four-byte buffer, so the copy has to be cut.
    sim_->addFault(Fault::replaceBody("0123456789", "service-tool"));
    ASSERT_EQ(ServiceToolCommand(c, "0A1B", buffer, sizeof buffer, &real), 0);
    // The number reported is the bytes copied, not the ten that arrived. No terminator is added,
    // which is why the check below builds its string from a range.
    EXPECT_EQ(real, 4);
    EXPECT_EQ(std::string(buffer, buffer + 4), "0123");
    // The text 0A1B is sent between a fixed FF3030 and a closing EF.
    EXPECT_EQ(targets(), Paths{"/service-tool/-camera-?Command=FF30300A1BEF"});
}

}  // namespace
}  // namespace tespview::protocol
