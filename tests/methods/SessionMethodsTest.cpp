// Session and camera-operation methods through dispatch, against the simulator.
#include "MethodFixture.h"

namespace tespview::test {
namespace {

using SessionMethods = MethodTest;

TEST_F(SessionMethods, OpenFiresTheEventAndCloseEndsTheSession) {
    open();
    EXPECT_EQ(status(), tespvSessionOpen);
    EXPECT_FALSE(get("connectionId").asText().value_or("").empty());
    EXPECT_EQ(get("cameraCount").asInt16(), 2);
    EXPECT_EQ(get("currentCameraId").asInt32(), 1);
    EXPECT_TRUE(callBool("CloseSession"));
    // No pumping stands between the call and this check, so the close event has to be in the log
    // by the time the call returns.
    EXPECT_EQ(log_->count(session(tespvNoticeSessionClose)), 1);
    EXPECT_EQ(status(), tespvSessionClose);
    // The session must also be gone from the server's table; the control's own status alone would
    // not show that.
    EXPECT_TRUE(sim_.sessions().empty());
}

TEST_F(SessionMethods, OpenWithoutHostFails) {
    set("host", Variant::fromText(""));
    // OpenSession returns true even with an empty host: it only reports that the attempt has
    // begun. The failure comes later as an event, which is why the next line pumps for it before
    // errorCode is read.
    ASSERT_TRUE(callBool("OpenSession"));
    ASSERT_TRUE(pumpUntil([&] { return log_->count(session(tespvNoticeSessionFail)) == 1; }));
    EXPECT_EQ(errorCode(), tespvErrorInvalidHost);
    EXPECT_EQ(commandRequests(), 0);
}

TEST_F(SessionMethods, GrantedPriorityReadsBack) {
    set("priority", Variant::fromInt32(3));
    open();
    EXPECT_EQ(get("priority").asInt16(), 3);
    // The priority is checked on both sides, as the control reports it and as the server recorded
    // it, so a value merely echoed from the property would not pass.
    EXPECT_EQ(sim_.sessions().at(0).priority, 3);
}

TEST_F(SessionMethods, ControlRightIsGrantedOnceAndGivenBack) {
    open();
    takeControl();
    EXPECT_EQ(log_->count(session(tespvNoticeControlOK)), 1);
    // Taken after the grant, so the second GetControl is measured against it: a repeated request
    // would raise the count.
    const int asked = requestsOf("GetCameraControl");
    EXPECT_TRUE(callBool("GetControl"));  // held already: no second request
    EXPECT_EQ(requestsOf("GetCameraControl"), asked);
    EXPECT_TRUE(callBool("ReleaseControl"));
    EXPECT_TRUE(sim_.controlHolder().empty());
}

// Every method that needs a session, called without one: false (or 0), errorCode 12, nothing
// sent.
TEST_F(SessionMethods, WithoutSessionEveryMethodFailsWith12) {
    // The camera, preset and contact numbers are mostly plausible ones, and the error must still
    // be the missing session's. A method that looked at its arguments first could report something
    // else.
    const std::vector<std::pair<std::string, std::vector<Arg>>> calls = {
        {"GetControl", {}},
        {"ReleaseControl", {}},
        {"OperateCamera", {in(1), in(0), in(0), in(0), in(0)}},
        {"OperateOnScreen", {in(0), in(0)}},
        {"SelectCamera", {in(1)}},
        {"SelectPreset", {in(1)}},
        {"OperatePanTilt", {in(1)}},
        {"OperateZoom", {in(1)}},
        {"OperateFocus", {in(1)}},
        {"SetFocusMode", {in(1)}},
        {"SetOpPanTiltSpeed", {in(1)}},
        {"SetOpZoomSpeed", {in(1)}},
        {"IsCameraAvailable", {in(1)}},
        {"IsCameraPowerOn", {in(1)}},
        {"GetCameraType", {in(1)}},
        {"GetCameraPos", {in(1), out(), out(), out(), out()}},
        {"GetPanTiltRange", {in(1), out(), out(), out(), out()}},
        {"GetZoomRange", {in(1), out(), out()}},
        {"IsPresetAvailable", {in(1)}},
        {"GetIOInputStatus", {in(1)}},
        {"GetIOOutputStatus", {in(1)}},
        {"GetMotionDetectStatus", {in(1)}},
        {"AutoExposure", {in(1)}},
        {"ManualExposure", {in(1), in(1), in(1), in(1)}},
        {"GetNightMode", {in(1)}},
        {"SetNightMode", {in(1), in(1)}},
        {"GetIrLight", {in(1)}},
        {"SetIrLight", {in(1), in(1)}},
        {"BackLightEx", {in(1)}},
        {"IsCameraControllable", {in(1)}},
        {"UpdatePresetInfo", {}},
        {"GetPanoramaInfo", {in(1), out(), out()}},
        {"GetPanoramaRange", {in(1), out(), out(), out(), out()}},
    };
    for (const auto& [name, args] : calls) {
        set("port", Variant::fromInt32(sim_.port()));  // any method resets errorCode first
        // The result's outs has one slot per argument, inputs included, which is what lets the
        // check below compare the last slot with the last argument.
        Result r = call(name, args);
        // A method that returns text must give null text, not an empty string. For the others
        // false and 0 both read as 0, so one comparison serves both.
        EXPECT_TRUE(r.value.type() == platform::VarType::Text ? r.value.isNullText()
                                                              : r.value.toInt32() == 0)
            << name;
        EXPECT_EQ(errorCode(), tespvErrorSessionClosed) << name;
        // An untouched out-argument keeps the type it was passed with. When outs is empty both
        // sides become Empty, so back() is not called on an empty vector.
        EXPECT_EQ(r.outs.empty() ? platform::VarType::Empty : r.outs.back().type(),
                  r.outs.empty() ? platform::VarType::Empty : args.back().value.type())
            << name << ": an out-argument was written";
    }
    EXPECT_EQ(commandRequests(), 0);
}

// Steering without the control right fails with 14 before the arguments are looked at.
TEST_F(SessionMethods, SteeringWithoutTheRightFailsWith14) {
    open();
    // Opening sends requests of its own; without this the zero expected at the end would count
    // them too.
    sim_.clearRequests();
    // Some of these arguments are bad on purpose: 101 for OperateOnScreen and 9 for SelectCamera
    // and BackLightEx. With the right held such values give tespvErrorSetting, so getting
    // tespvErrorNoControlRight here shows which check runs first.
    const std::vector<std::pair<std::string, std::vector<Arg>>> calls = {
        {"OperateCamera", {in(1), in(0), in(0), in(0), in(0)}},
        {"OperateOnScreen", {in(101), in(0)}},
        {"SelectCamera", {in(9)}},
        {"SelectPreset", {in(1)}},
        {"OperatePanTilt", {in(1)}},
        {"OperateZoom", {in(1)}},
        {"OperateFocus", {in(1)}},
        {"SetFocusMode", {in(1)}},
        {"SetOpPanTiltSpeed", {in(1)}},
        {"SetOpZoomSpeed", {in(1)}},
        {"BackLightEx", {in(9)}},
        {"SetNightMode", {in(1), in(1)}},
        {"SetIrLight", {in(1), in(1)}},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_FALSE(callBool(name, args)) << name;
        EXPECT_EQ(errorCode(), tespvErrorNoControlRight) << name;
    }
    EXPECT_EQ(commandRequests(), 0);
}

// Arguments refused before anything is sent, with the right held.
TEST_F(SessionMethods, BadArgumentsAreRefusedWithoutARequest) {
    open();
    takeControl();
    struct Case {
        std::string name;
        std::vector<Arg> args;
        // Compared as a boolean, while error must match exactly. A result of 0 with error 0 is
        // thus a valid answer of "no", distinct from a refusal.
        int32_t result;
        int32_t error;
    };
    // The cases sit around the edges. IsCameraAvailable takes 0 as a bad argument but answers 9
    // with a plain false; IsPresetAvailable does the same with 0 and 21. OperateCamera with every
    // axis kNoop succeeds although nothing is sent. ManualExposure names camera 9 yet fails for
    // its priority, so that check comes before the camera number's.
    const std::vector<Case> cases = {
        {"OperateOnScreen", {in(101), in(0)}, 0, tespvErrorSetting},
        {"OperateOnScreen", {in(0), in(-101)}, 0, tespvErrorSetting},
        {"OperateCamera", {in(9), in(0), in(0), in(0), in(0)}, 0, tespvErrorSetting},
        {"OperateCamera", {in(3), in(0), in(0), in(0), in(0)}, 0, tespvErrorSetting},
        {"OperateCamera", {in(kNoop), in(kNoop), in(kNoop), in(kNoop), in(kNoop)}, 1, 0},
        {"SelectCamera", {in(0)}, 0, tespvErrorSetting},
        {"SelectCamera", {in(3)}, 0, tespvErrorSetting},
        {"BackLightEx", {in(4)}, 0, tespvErrorSetting},
        {"IsCameraAvailable", {in(0)}, 0, tespvErrorSetting},
        {"IsCameraAvailable", {in(9)}, 0, 0},
        {"IsCameraAvailable", {in(2)}, 1, 0},
        {"IsPresetAvailable", {in(0)}, 0, tespvErrorSetting},
        {"IsPresetAvailable", {in(21)}, 0, 0},
        {"GetCameraPos", {in(9), out(), out(), out(), out()}, 0, tespvErrorSetting},
        {"GetZoomRange", {in(3), out(), out()}, 0, tespvErrorSetting},
        {"GetIOInputStatus", {in(9)}, 0, tespvErrorSetting},
        {"IsCameraPowerOn", {in(0)}, 0, tespvErrorSetting},
        {"ManualExposure", {in(9), in(1), in(1), in(1)}, 0, tespvErrorLowPriority},
    };
    // Must follow open and takeControl, whose requests would otherwise spoil the zero count at the
    // end.
    sim_.clearRequests();
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args).value.toBool(), c.result != 0) << c.name;
        EXPECT_EQ(errorCode(), c.error) << c.name;
    }
    EXPECT_EQ(commandRequests(), 0);
}

TEST_F(SessionMethods, CameraOperationsReachTheServer) {
    open();
    takeControl();
    // kNoop leaves an axis alone, so only pan and tilt may change; the zoom check below confirms
    // it.
    EXPECT_TRUE(callBool("OperateCamera", {in(1), in(100), in(-200), in(kNoop), in(kNoop)}));
    EXPECT_EQ(sim_.camera(1).pan, 100);
    EXPECT_EQ(sim_.camera(1).tilt, -200);
    EXPECT_EQ(sim_.camera(1).zoom, 1000);  // left unchanged
    EXPECT_TRUE(callBool("SelectCamera", {in(2)}));
    EXPECT_EQ(sim_.currentCamera(), 2);
    EXPECT_TRUE(callBool("OperatePanTilt", {in(tespvOpPTLeft)}));
    // Exactly one such request after three operations: sending the step twice, or moving to an
    // absolute position by the same command, would raise the count.
    EXPECT_EQ(requestsOf("OperateCameraEx"), 1);

    // The state is read, altered and put back whole, so fields not named here keep their values.
    // The numbers are set in the simulator rather than through the control, and the queries below
    // have to bring them back.
    simulator::CameraState cam = sim_.camera(2);
    cam.pan = 321, cam.tilt = -45, cam.zoom = 2000, cam.backLight = true;
    cam.panLeftLimit = -1000, cam.zoomTeleLimit = 310;
    sim_.setCamera(2, cam);
    Result pos = call("GetCameraPos", {in(2), out(), out(), out(), out()});
    ASSERT_TRUE(pos.value.asBool());
    // outs[0] is the camera number that went in, so the results start at 1: pan, tilt, zoom, back
    // light.
    EXPECT_EQ(pos.outs[1].asInt32(), 321);
    EXPECT_EQ(pos.outs[2].asInt32(), -45);
    EXPECT_EQ(pos.outs[3].asInt32(), 2000);
    EXPECT_EQ(pos.outs[4].asInt32(), 1);
    EXPECT_EQ(get("currentCameraId").asInt32(), 2);
    Result range = call("GetPanTiltRange", {in(2), out(), out(), out(), out()});
    ASSERT_TRUE(range.value.asBool());
    EXPECT_EQ(range.outs[1].asInt32(), -1000);
    Result zoom = call("GetZoomRange", {in(2), out(), out()});
    ASSERT_TRUE(zoom.value.asBool());
    EXPECT_EQ(zoom.outs[1].asInt32(), 310);
    EXPECT_EQ(call("GetCameraType", {in(2)}).value.asText(), sim_.camera(2).typeText);
    EXPECT_TRUE(callBool("IsCameraControllable", {in(2)}));
    EXPECT_TRUE(callBool("IsCameraPowerOn", {in(2)}));
}

TEST_F(SessionMethods, PanTiltSpeedScalesTheZoomAndClampsToTheLimits) {
    simulator::CameraState cam = sim_.camera(1);
    // The zoom of 4000 is the base for the speeds, and 10 and 5000 are the limits they are held
    // to.
    cam.zoom = 4000, cam.speedMin = 10, cam.speedMax = 5000;
    sim_.setCamera(1, cam);
    open();
    takeControl();
    EXPECT_TRUE(callBool("GetCameraPos", {in(1), out(), out(), out(), out()}));
    ASSERT_TRUE(callBool("SetOpPanTiltSpeed", {in(tespvPTFast)})) << errorCode();
    // Pan is at speedMax, and tilt is three quarters of it: 5000 * 3 / 4 = 3750.
    EXPECT_NE(lastTarget("SetPTZSpeed").find("&mode=direction&p=5000&t=3750"), std::string::npos)
        << lastTarget("SetPTZSpeed");
    ASSERT_TRUE(callBool("SetOpPanTiltSpeed", {in(tespvPTSlow)}));
    // Half the zoom of 4000 lies within the limits, so the scaled value shows unclamped: 2000 for
    // pan and again three quarters, 1500, for tilt.
    EXPECT_NE(lastTarget("SetPTZSpeed").find("&p=2000&t=1500"), std::string::npos);
    ASSERT_TRUE(callBool("SetOpZoomSpeed", {in(tespvZoomDefault)}));
    // The default zoom speed ends at the upper limit, 5000, and the slow one below at the lower
    // limit, 10.
    EXPECT_NE(lastTarget("SetPTZSpeed").find("&z=5000"), std::string::npos);
    ASSERT_TRUE(callBool("SetOpZoomSpeed", {in(tespvZoomSlow)}));
    EXPECT_NE(lastTarget("SetPTZSpeed").find("&z=10"), std::string::npos);
    EXPECT_FALSE(callBool("SetOpZoomSpeed", {in(3)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);
}

TEST_F(SessionMethods, ExposureNeedsAGrantedPriority) {
    open();  // priority 0: the server grants none
    takeControl();
    EXPECT_FALSE(callBool("AutoExposure", {in(1)}));
    EXPECT_EQ(errorCode(), tespvErrorLowPriority);
    // The priority is asked for when a session opens, so the raised value needs a new session, and
    // the control right has to be taken again with it.
    ASSERT_TRUE(callBool("CloseSession"));

    set("priority", Variant::fromInt32(1));
    open();
    takeControl();
    EXPECT_TRUE(callBool("AutoExposure", {in(0)})) << errorCode();
    EXPECT_TRUE(callBool("ManualExposure", {in(1), in(3), in(4), in(5)})) << errorCode();
    EXPECT_EQ(sim_.camera(1).iris, 3);
    // Only the iris differs from the accepted call: 3 passed, 0 is refused.
    EXPECT_FALSE(callBool("ManualExposure", {in(1), in(0), in(4), in(5)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);

    // The same exposure values that camera 1 accepted now fail because of the camera's type, and
    // the error is the server's rather than a bad setting.
    simulator::CameraState none = sim_.camera(2);
    none.typeText = "(none)";
    sim_.setCamera(2, none);
    EXPECT_FALSE(callBool("ManualExposure", {in(2), in(3), in(4), in(5)}));
    EXPECT_EQ(errorCode(), tespvErrorServer);
}

TEST_F(SessionMethods, NightModeAndInfraredFollowTheCameraType) {
    set("priority", Variant::fromInt32(1));
    open();
    takeControl();
    EXPECT_TRUE(callBool("SetNightMode", {in(0), in(2)})) << errorCode();
    EXPECT_EQ(sim_.camera(1).nightMode, 2);
    EXPECT_EQ(call("GetNightMode", {in(0)}).value.asInt16(), 2);  // 0: the current camera
    // The request carries the resolved number 1, not the 0 that was passed.
    EXPECT_NE(lastTarget("NightMode").find("camera_id=1"), std::string::npos);
    EXPECT_FALSE(callBool("SetNightMode", {in(1), in(3)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    EXPECT_FALSE(callBool("SetIrLight", {in(1), in(2)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);

    simulator::CameraState old = sim_.camera(2);
    old.typeText = "Tamsk QC-60R";
    sim_.setCamera(2, old);
    // The count before the call shows that a camera of this type is turned down without a
    // NightMode request being sent.
    const int before = requestsOf("NightMode");
    // 0 is the value on failure, so a caller needs errorCode to know that nothing was read.
    EXPECT_EQ(call("GetNightMode", {in(2)}).value.asInt16(), 0);
    EXPECT_EQ(errorCode(), tespvErrorServer);
    EXPECT_EQ(requestsOf("NightMode"), before);
}

TEST_F(SessionMethods, ContactsAreReadFromTheServer) {
    sim_.setInput(2, 1);
    sim_.setOutput(3, 1);
    open();
    EXPECT_EQ(call("GetIOInputStatus", {in(2)}).value.asInt16(), 1);
    // Input 1 was never set, so its 0 shows that the number picks the contact.
    EXPECT_EQ(call("GetIOInputStatus", {in(1)}).value.asInt16(), 0);
    EXPECT_EQ(call("GetIOOutputStatus", {in(3)}).value.asInt16(), 1);
    EXPECT_EQ(errorCode(), 0);
    // Motion detection is read through the ExternalIOStatus command, so a fault on that command
    // makes the next call fail.
    sim_.addFault(simulator::Fault::result(500, "ExternalIOStatus"));
    EXPECT_EQ(call("GetMotionDetectStatus", {in(1)}).value.asInt16(), 0);
    EXPECT_EQ(errorCode(), tespvErrorServer);
}

TEST_F(SessionMethods, PanoramaRangeFallsBackToTheCameraEnds) {
    open();
    Result info = call("GetPanoramaInfo", {in(1), out(), out()});
    ASSERT_TRUE(info.value.asBool()) << errorCode();
    EXPECT_GT(info.outs[1].asInt32(), 0);

    sim_.addFault(simulator::Fault::result(302, "GetPanoramaInfo"));
    Result r = call("GetPanoramaRange", {in(1), out(), out(), out(), out()});
    // With result 302 the method falls back and still returns true, while errorCode keeps the
    // failed query's error. A nonzero errorCode therefore does not mean that the outputs are
    // unusable.
    ASSERT_TRUE(r.value.asBool());
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    const simulator::CameraState c = sim_.camera(1);
    // The zoom value at the wide end serves as the picture's width. The range reaches half a
    // picture past each end, in a 4:3 shape: a width of 800 would add 400 to each side and 300
    // above and below. Multiplying by 3 before dividing by 8 matters, as 3 / 8 is 0 in integers.
    const int w = c.zoomWideEnd;
    EXPECT_EQ(r.outs[1].asInt32(), c.panLeftEnd - w / 2);
    EXPECT_EQ(r.outs[2].asInt32(), c.panRightEnd + w / 2);
    EXPECT_EQ(r.outs[3].asInt32(), c.tiltUpEnd + 3 * w / 8);
    EXPECT_EQ(r.outs[4].asInt32(), c.tiltDownEnd - 3 * w / 8);

    // Result 500 gets no fallback: the same call now returns false.
    sim_.addFault(simulator::Fault::result(500, "GetPanoramaInfo"));
    EXPECT_FALSE(callBool("GetPanoramaRange", {in(1), out(), out(), out(), out()}));
    EXPECT_EQ(errorCode(), tespvErrorServer);
}

TEST_F(SessionMethods, PresetsAreSelectedAndRefreshed) {
    simulator::Preset door;
    door.id = 2, door.name = "door", door.cameraId = 1, door.pan = 500;
    sim_.setPresets({door});
    open();
    takeControl();
    EXPECT_TRUE(callBool("IsPresetAvailable", {in(2)}));
    EXPECT_FALSE(callBool("IsPresetAvailable", {in(3)}));
    EXPECT_TRUE(callBool("SelectPreset", {in(2)})) << errorCode();
    EXPECT_EQ(sim_.camera(1).pan, 500);
    simulator::Preset gate;
    gate.id = 3, gate.name = "gate";
    // Replaces the whole list while the session is open; UpdatePresetInfo then has to bring in
    // preset 3, and lastPresetId follows the new list.
    sim_.setPresets({gate});
    EXPECT_TRUE(callBool("UpdatePresetInfo"));
    EXPECT_TRUE(callBool("IsPresetAvailable", {in(3)}));
    EXPECT_EQ(get("lastPresetId").asInt32(), 3);
}

TEST_F(SessionMethods, ServerNoticesBecomeEvents) {
    open();
    // The switch happens on the server with no call to the control, so the event and the new
    // currentCameraId can only come from the server's notice.
    sim_.switchCamera(2);
    ASSERT_TRUE(pumpUntil([&] {
        return log_->count(Fired{kEventNoticeCamera, {tespvNoticeCamChange, 0}, {}}) == 1;
    }));
    EXPECT_EQ(get("currentCameraId").asInt32(), 2);
    sim_.setInput(1, 1);
    ASSERT_TRUE(pumpUntil([&] { return log_->countId(kEventNoticeIO21) >= 1; }));
    // One input change fires two kinds of event. This one is checked without further pumping, so
    // it must be in the log by the time the wait for kEventNoticeIO21 ends, and only once.
    EXPECT_EQ(log_->count(Fired{kEventNoticeIO, {tespvNoticeIOInputChange, 1, 0}, {}}), 1);
}

}  // namespace
}  // namespace tespview::test
