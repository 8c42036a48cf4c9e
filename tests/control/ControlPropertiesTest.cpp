/*
 * Reads and writes the control's properties, partly by name through invoke as an automation client
 * would and partly through the C++ accessors. Tables of cases fix the defaults, the correction
 * applied to each written value and whether the write marks the control modified. A FakeSession
 * supplies the session's state and data where a property depends on them, and also records what
 * the control passes on to it. Other tests cover the process-wide switches, the settings snapshot
 * and the error slots.
 */
#include <gtest/gtest.h>

#include "FakeSession.h"
#include "control/CPLCtrlCtrl.h"
#include "platform/Switches.h"

using namespace tespview;
using platform::DispStatus;
using platform::InvokeKind;
using platform::Variant;

namespace {

// Goes by name to id and then through invoke, so the member description and the accessor are
// tested together. An unknown name fails the test and then goes on with id -1 instead of reading
// an empty optional.
Variant get(CPLCtrlCtrl& c, const char* name) {
    auto id = c.idOfName(name);
    EXPECT_TRUE(id) << name;
    Variant r;
    EXPECT_EQ(c.invoke(id.value_or(-1), InvokeKind::PropertyGet, {}, &r), DispStatus::Ok) << name;
    return r;
}

// Returns the status instead of checking it, because the tests of refused writes expect particular
// failures.
DispStatus put(CPLCtrlCtrl& c, const char* name, Variant v) {
    auto id = c.idOfName(name);
    EXPECT_TRUE(id) << name;
    return c.invoke(id.value_or(-1), InvokeKind::PropertyPut, std::vector{v}, nullptr);
}

}  // namespace

TEST(ControlProperties, DefaultsAfterConstruction) {
    CPLCtrlCtrl c;
    // A null text and an empty one are kept apart: host starts as null, connectionId as empty.
    const std::pair<const char*, Variant> defaults[] = {
        {"sessionStatus", Variant::fromInt32(tespvSessionClose)},
        {"connectionId", Variant::fromText("")},
        {"errorCode", Variant::fromInt32(0)},
        {"host", Variant::nullText()},
        {"port", Variant::fromInt32(80)},
        {"priority", Variant::fromInt16(0)},
        {"user", Variant::nullText()},
        {"passwd", Variant::nullText()},
        {"enableAuth", Variant::fromBool(true)},
        {"connectTimeout", Variant::fromInt16(30)},
        {"recvTimeout", Variant::fromInt16(30)},
        {"userAgent", Variant::fromText("Tesp-SDKViewer/001")},
        {"enableProxy", Variant::fromBool(true)},
        {"proxyHost", Variant::nullText()},
        {"proxyPort", Variant::fromInt32(3128)},
        {"maxFrameRate", Variant::fromInt16(30)},
        {"videoChannel", Variant::fromInt16(0)},
        {"serverType", Variant::nullText()},
        {"cameraCount", Variant::fromInt16(0)},
        {"lastCameraId", Variant::fromInt32(0)},
        {"presetCount", Variant::fromInt16(0)},
        {"lastPresetId", Variant::fromInt32(0)},
        {"currentCameraId", Variant::fromInt32(0)},
        {"pan", Variant::fromInt32(0)},
        {"backLight", Variant::fromInt32(0)},
        {"mode", Variant::fromUInt32(0)},
        {"imageSize", Variant::fromInt32(0)},
        {"httpVersion", Variant::fromInt16(11)},
        {"aviOption", Variant::fromInt16(0)},
        {"jpegSave", Variant::fromBool(false)},
        {"jpegSaveDir", Variant::fromText("")},
        {"imageSizeCheck", Variant::fromBool(false)},
    };
    for (const auto& [name, value] : defaults) {
        EXPECT_EQ(get(c, name), value) << name << " is " << get(c, name).describe();
    }
    // The default rate of 30 gives 1000 / 30 = 33 ms, rounded down.
    EXPECT_EQ(c.frameIntervalMs(), 33);
    EXPECT_FALSE(c.isModified());
}

TEST(ControlProperties, WriteRules) {
    // One write to a new control, the value read back afterwards, and whether the write marks the
    // control modified.
    struct Case {
        const char* name;
        Variant written;
        Variant readBack;
        bool modified;
    };
    // An out-of-range value is corrected, not refused. Ports outside their range return to the
    // default, negative timeouts become 0, and imageSize 4 or -1 becomes 0. Mode keeps only bits
    // 31 and 0, so 0x80000003 reads 0x80000001; aviOption keeps its low three bits, so 9 reads 1
    // and -1 reads 7. A null userAgent restores the default, while an empty one reads back as
    // null. The modified mark follows the write, not a change: port 0 reads 80, the value it
    // already had, and still marks.
    const Case cases[] = {
        {"port", Variant::fromInt32(0), Variant::fromInt32(80), true},
        {"port", Variant::fromInt32(65535), Variant::fromInt32(65535), true},
        {"port", Variant::fromInt32(65536), Variant::fromInt32(80), true},
        {"port", Variant::fromText("8080"), Variant::fromInt32(8080), true},
        {"proxyPort", Variant::fromInt32(65536), Variant::fromInt32(3128), true},
        {"proxyPort", Variant::fromInt32(-1), Variant::fromInt32(3128), true},
        {"proxyPort", Variant::fromInt32(8080), Variant::fromInt32(8080), true},
        {"connectTimeout", Variant::fromInt16(-5), Variant::fromInt16(0), true},
        {"recvTimeout", Variant::fromInt16(7), Variant::fromInt16(7), true},
        {"recvTimeout", Variant::fromInt16(-1), Variant::fromInt16(0), true},
        {"priority", Variant::fromInt16(-3), Variant::fromInt16(-3), false},
        {"host", Variant::fromText("cam.local"), Variant::fromText("cam.local"), false},
        {"host", Variant::fromText(""), Variant::nullText(), false},
        {"host", Variant::nullText(), Variant::nullText(), false},
        {"user", Variant::fromText("u"), Variant::fromText("u"), false},
        {"proxyHost", Variant::fromText("p"), Variant::fromText("p"), false},
        {"userAgent", Variant::fromText("Agent/2"), Variant::fromText("Agent/2"), false},
        {"userAgent", Variant::fromText(""), Variant::nullText(), false},
        {"userAgent", Variant::nullText(), Variant::fromText("Tesp-SDKViewer/001"), false},
        {"enableAuth", Variant::fromBool(false), Variant::fromBool(false), true},
        {"enableProxy", Variant::fromInt32(0), Variant::fromBool(false), true},
        {"videoChannel", Variant::fromInt16(2), Variant::fromInt16(2), true},
        {"maxFrameRate", Variant::fromInt16(31), Variant::fromInt16(30), true},
        {"maxFrameRate", Variant::fromInt16(-1), Variant::fromInt16(30), true},
        {"maxFrameRate", Variant::fromInt16(7), Variant::fromInt16(7), true},
        {"mode", Variant::fromUInt32(0x80000003u), Variant::fromUInt32(0x80000001u), false},
        {"mode", Variant::fromUInt32(0x7FFFFFFEu), Variant::fromUInt32(0), false},
        {"imageSize", Variant::fromInt32(4), Variant::fromInt32(0), false},
        {"imageSize", Variant::fromInt32(-1), Variant::fromInt32(0), false},
        {"imageSize", Variant::fromInt32(3), Variant::fromInt32(3), false},
        {"httpVersion", Variant::fromInt16(12), Variant::fromInt16(11), false},
        {"httpVersion", Variant::fromInt16(10), Variant::fromInt16(10), false},
        {"aviOption", Variant::fromInt16(9), Variant::fromInt16(1), false},
        {"aviOption", Variant::fromInt16(-1), Variant::fromInt16(7), false},
        {"imageSizeCheck", Variant::fromBool(true), Variant::fromBool(true), true},
    };
    for (const Case& k : cases) {
        // A new control for each case keeps the modified mark and the values of one write out of
        // the next.
        CPLCtrlCtrl c;
        ASSERT_EQ(put(c, k.name, k.written), DispStatus::Ok) << k.name;
        EXPECT_EQ(get(c, k.name), k.readBack)
            << k.name << " = " << k.written.describe() << " read " << get(c, k.name).describe();
        EXPECT_EQ(c.isModified(), k.modified) << k.name;
        // Correcting a value is not an error, so the error code stays clear.
        EXPECT_EQ(c.getErrorCode(), tespvErrorOK) << k.name;
    }
}

TEST(ControlProperties, MaxFrameRateSetsThePacingPeriod) {
    // Declared before the control, so it is destroyed after it; the control is given only its
    // address.
    test::FakeSession s;
    s.state = SessionState::Closed;
    CPLCtrlCtrl c;
    c.setSessionView(&s);
    // Rates from 1 to 30 give 1000 / rate rounded down, so 7 gives 142. Outside that range the
    // period is 10 ms, even where the property itself reads back as 30: writing 31 does not give
    // the 33 ms of a real 30.
    const std::pair<int16_t, int32_t> cases[] = {{30, 33}, {7, 142}, {1, 1000}, {0, 10},
                                                 {31, 10}, {-1, 10}, {5, 200}};
    std::vector<int32_t> expected;
    for (auto [rate, period] : cases) {
        c.setMaxFrameRate(rate);
        EXPECT_EQ(c.frameIntervalMs(), period) << rate;
        expected.push_back(period);
    }
    // Every write restarts the pacing with the period in force, changed or not.
    EXPECT_EQ(s.pacing, expected);
}

TEST(ControlProperties, RefusedWritesNeverReachTheControl) {
    CPLCtrlCtrl c;
    for (const char* name :
         {"sessionStatus", "connectionId", "errorCode", "serverType", "cameraCount", "lastCameraId",
          "presetCount", "lastPresetId", "currentCameraId", "pan", "tilt", "zoom", "backLight",
          "moduleVersion"}) {
        // Read-only members answer with their own status, distinct from the ones for a value that
        // cannot be converted.
        EXPECT_EQ(put(c, name, Variant::fromInt32(1)), DispStatus::SetNotSupported) << name;
    }
    EXPECT_EQ(put(c, "port", Variant::fromText("eighty")), DispStatus::TypeMismatch);
    // 40000 is a valid number but exceeds 32767, the largest 16-bit priority, so it is reported as
    // overflow and not as a wrong type.
    EXPECT_EQ(put(c, "priority", Variant::fromInt32(40000)), DispStatus::Overflow);
    EXPECT_EQ(get(c, "port"), Variant::fromInt32(80));
    EXPECT_EQ(c.idOfName("NoSuchMember"), std::nullopt);
    // A refused write must not mark the control, in contrast to a corrected one.
    EXPECT_FALSE(c.isModified());
}

TEST(ControlProperties, ModeIsOnlyWritableWhileClosed) {
    test::FakeSession s;
    s.state = SessionState::Closed;
    CPLCtrlCtrl c;
    c.setSessionView(&s);
    // Bit 1 is masked away before the value is stored, and the session receives the masked value
    // too.
    c.setMode(0x80000003u);
    EXPECT_EQ(c.getMode(), 0x80000001u);
    EXPECT_EQ(s.modeFlags, 0x80000001u);
    s.state = SessionState::Open;
    // With the session open the write is dropped without a failure; both the property and the
    // session keep the earlier mode.
    c.setMode(0);
    EXPECT_EQ(c.getMode(), 0x80000001u);
    EXPECT_EQ(s.modeFlags, 0x80000001u);
}

TEST(ControlProperties, AviOptionIsIgnoredWhileRecording) {
    test::FakeSession s;
    CPLCtrlCtrl c;
    c.setSessionView(&s);
    c.setAviOption(2);
    s.recording = true;
    // The value 5 would be valid at another time; only the recording in progress keeps it out.
    c.setAviOption(5);
    EXPECT_EQ(c.getAviOption(), 2);
}

TEST(ControlProperties, SwitchesAreProcessWide) {
    CPLCtrlCtrl a, b;
    // Written through one control under the alias and read from another under the main name: both
    // names lead to one id, and the value belongs to the process.
    ASSERT_EQ(put(a, "storeHttpStr", Variant::fromInt16(1)), DispStatus::Ok);
    EXPECT_EQ(get(b, "debugFlag"), Variant::fromInt16(1));
    EXPECT_EQ(a.idOfName("storeHttpStr"), a.idOfName("debugFlag"));
    ASSERT_EQ(put(a, "jpegSave", Variant::fromBool(true)), DispStatus::Ok);
    EXPECT_EQ(get(b, "jpegSave"), Variant::fromBool(true));
    ASSERT_EQ(put(a, "jpegSaveDir", Variant::fromText("/tmp/pics")), DispStatus::Ok);
    EXPECT_EQ(platform::pictureDirectory(), "/tmp/pics");
    // The directory is split in two: the path in use is shared by the process, but the property
    // reads back only what was written through the same control.
    EXPECT_EQ(get(b, "jpegSaveDir"), Variant::fromText(""));  // the control's own copy
    // A directory the transport cannot hold whole is refused rather than cut short.
    EXPECT_EQ(put(a, "jpegSaveDir", Variant::fromText(std::string(300, 'd'))),
              DispStatus::InvalidArgument);
    // The refused path leaves the earlier one in place.
    EXPECT_EQ(get(a, "jpegSaveDir"), Variant::fromText("/tmp/pics"));
    // These switches outlive both controls, so they are put back here; otherwise later tests in
    // the same process would start with them set.
    put(a, "debugFlag", Variant::fromInt16(0));
    put(a, "jpegSave", Variant::fromBool(false));
    put(a, "jpegSaveDir", Variant::fromText(""));
    EXPECT_FALSE(platform::pictureSwitch());
}

TEST(ControlProperties, SessionValuesReadZeroWhileClosed) {
    test::FakeSession s;
    s.cameras = 3;
    // The gap between 2 and 5 separates the count from the last id: three cameras are present, yet
    // the highest id is 5. The preset flags do the same with 17.
    s.present[1] = s.present[2] = s.present[5] = true;
    s.presets = 3;
    s.flags[1] = s.flags[2] = s.flags[17] = 1;
    s.camera = {2, 10, -20, 30, 1};
    // The identifier is what follows the equals sign, without the line ending: "ab12".
    s.line = "connection_id=ab12\r\n";
    s.serverVersion = "QX-550 Ver. 3.1";
    CPLCtrlCtrl c;
    c.setSessionView(&s);
    // FakeSession starts out open, which is why no state was set before this point.
    EXPECT_EQ(c.getSessionStatus(), tespvSessionOpen);
    EXPECT_EQ(c.getCameraCount(), 3);
    EXPECT_EQ(c.getLastCameraId(), 5);
    EXPECT_EQ(c.getPresetCount(), 3);
    EXPECT_EQ(c.getLastPresetId(), 17);
    EXPECT_EQ(get(c, "tilt"), Variant::fromInt32(-20));
    EXPECT_EQ(c.getConnectionId(), "ab12");
    EXPECT_EQ(c.getServerType(), "QX-550/1.1");

    // Waiting for control and holding it are session states of their own, and each has its own
    // public status value.
    s.state = SessionState::ControlWaiting;
    EXPECT_EQ(c.getSessionStatus(), tespvSessionControlWait);
    s.state = SessionState::ControlGranted;
    EXPECT_EQ(c.getSessionStatus(), tespvSessionControlOK);

    s.state = SessionState::Closed;
    s.line.clear();
    // The fake still holds its cameras and presets, so the zeros come from the closed state and
    // not from missing data.
    EXPECT_EQ(c.getLastPresetId(), 0);
    EXPECT_EQ(c.getLastCameraId(), 0);
    EXPECT_EQ(c.getCameraCount(), 0);
    EXPECT_EQ(get(c, "zoom"), Variant::fromInt32(0));
    EXPECT_EQ(c.getServerType(), std::nullopt);
    EXPECT_EQ(c.getConnectionId(), "ab12");  // the last identifier read
}

TEST(ControlProperties, ServerTypeText) {
    // The text is the model, a slash and the version. For the models with a hyphen the major
    // number is lowered by two, so 3.1 becomes 1.1 and 12.5 becomes 10.5; QX310 and QX320 keep
    // theirs. A version that is not a number passes through unchanged. Without the space after
    // "Ver." nothing is recognised and the result is null.
    const std::pair<const char*, Text> cases[] = {
        {"QX-550 Ver. 3.1", "QX-550/1.1"},
        {"QX310 Ver. 3.1", "QX310/3.1"},
        {"QX320 Ver. 2.0", "QX320/2.0"},
        {"QX-600 Ver. 12.5", "QX-600/10.5"},
        {"QX-550 Ver. beta", "QX-550/beta"},
        {"QX-550 Ver.3.1", std::nullopt},
        {"", std::nullopt},
    };
    test::FakeSession s;
    CPLCtrlCtrl c;
    c.setSessionView(&s);
    for (const auto& [version, expected] : cases) {
        s.serverVersion = version;
        EXPECT_EQ(c.getServerType(), expected) << version;
    }
    s.serverVersion = "QX-550 Ver. 3.1";
    // A failed query gives null even though a well-formed version text is present.
    s.serverResult = -1;
    EXPECT_EQ(c.getServerType(), std::nullopt);
}

TEST(ControlProperties, OpenStoresTheGrantedPriorityAndChannel) {
    CPLCtrlCtrl c;
    c.setPriority(5);
    // Takes the place of the requested priority, so a later read gives what was granted.
    c.storeGrantedPriority(2);
    c.storeServerVideoChannel(3);
    EXPECT_EQ(c.getPriority(), 2);
    EXPECT_EQ(c.getVideoChannel(), 3);
    // Values stored on behalf of the server leave the control unmodified, unlike a client's own
    // write to videoChannel.
    EXPECT_FALSE(c.isModified());
}

TEST(ControlProperties, SettingsSnapshotForTheOpen) {
    CPLCtrlCtrl c;
    c.setHost("h");
    c.setUser("u");
    c.setPasswd("p");
    // Null selects the default agent, and the snapshot must already contain that text, not the
    // null.
    c.setUserAgent(std::nullopt);
    c.setProxyHost("px");
    c.setPort(81);
    c.setProxyPort(8080);
    c.setPriority(4);
    c.setEnableAuth(false);
    c.setConnectTimeout(3);
    c.setRecvTimeout(9);
    c.setVideoChannel(1);
    c.setHttpVersion(10);
    c.setImageSize(2);
    c.setMode(1);
    // Gathers the connection properties into one value; enableProxy was not set above and so
    // arrives with its default, true.
    ConnectionSettings s = c.connectionSettings();
    EXPECT_EQ(s.host, "h");
    EXPECT_EQ(s.user, "u");
    EXPECT_EQ(s.passwd, "p");
    EXPECT_EQ(s.userAgent, "Tesp-SDKViewer/001");
    EXPECT_EQ(s.proxyHost, "px");
    EXPECT_EQ(s.port, 81);
    EXPECT_EQ(s.proxyPort, 8080);
    EXPECT_EQ(s.priority, 4);
    EXPECT_FALSE(s.enableAuth);
    EXPECT_TRUE(s.enableProxy);
    EXPECT_EQ(s.connectTimeout, 3);
    EXPECT_EQ(s.recvTimeout, 9);
    EXPECT_EQ(s.videoChannel, 1);
    EXPECT_EQ(s.httpVersion, 10);
    EXPECT_EQ(s.imageSize, 2);
    EXPECT_EQ(s.mode, 1u);
}

TEST(ControlErrors, SlotsAreChosenByOperationName) {
    CPLCtrlCtrl c;
    // The operation's name picks the slot: GetLiveImageEx has one of its own, while the other two
    // names used here share the general error code.
    c.recordError("OpenSession", tespvErrorInvalidHost);
    EXPECT_EQ(c.getErrorCode(), tespvErrorInvalidHost);
    c.recordError("GetLiveImageEx", tespvErrorSessionClosed);
    EXPECT_EQ(c.liveImageExError(), tespvErrorSessionClosed);
    EXPECT_EQ(c.getErrorCode(), tespvErrorInvalidHost);
    c.recordError("_VideoLoop", tespvErrorServer);
    EXPECT_EQ(c.getErrorCode(), tespvErrorServer);
    // Clears the general code only; the error of GetLiveImageEx stays until something else
    // replaces it.
    c.resetErrorCode();
    EXPECT_EQ(c.getErrorCode(), tespvErrorOK);
    EXPECT_EQ(c.liveImageExError(), tespvErrorSessionClosed);
}
