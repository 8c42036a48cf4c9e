// Extended methods through dispatch: routing inside and outside a session, the name queries,
// argument checks and the properties that show what was read.
#include "MethodFixture.h"

namespace tespview::test {
namespace {

using ExtendedMethods = MethodTest;

// Calls methods by name through dispatch against a simulated camera server, then checks the return
// value, the error code, the properties and the request that arrived. Without a session a request
// goes out with no connection_id. After open() the session's identifier is added to commands such
// as GetVideoInfo, but not to CameraReset or ExternalIO. Bad arguments are refused before anything
// is sent, which the request count proves. Results arrive in properties, which start as zero or
// null text, or through out() arguments.
TEST_F(ExtendedMethods, WithoutSessionATemporaryConnectionIsUsed) {
    set("host", Variant::fromText(""));
    // An empty host is refused locally, so the simulator sees nothing.
    EXPECT_FALSE(callBool("GetSystemInfo"));
    EXPECT_EQ(errorCode(), tespvErrorInvalidHost);
    EXPECT_EQ(sim_.requestCount(), 0u);

    set("host", Variant::fromText("127.0.0.1"));
    ASSERT_TRUE(callBool("GetSystemInfo")) << errorCode();
    // Exactly one request shows that no session is opened on the way.
    ASSERT_EQ(sim_.requests().size(), 1u);
    EXPECT_EQ(sim_.requests()[0].target, "/-pnhttp-01-/GetSystemInfo");
    EXPECT_EQ(get("systemInfo_version").asText(), sim_.options().version);
    EXPECT_TRUE(callBool("GetCameraInfo", {in(0)}));
    EXPECT_NE(sim_.requests().back().target.find("camera_id=0"), std::string::npos);
    EXPECT_EQ(sim_.requests().back().target.find("connection_id"), std::string::npos);
}

TEST_F(ExtendedMethods, PropertiesReadZeroUntilTheirMethodRuns) {
    EXPECT_EQ(get("iris_max").asInt32(), 0);
    EXPECT_TRUE(get("camera_type").isNullText());
    EXPECT_EQ(get("nr_level").asInt16(), 0);
    auto id = ctl_->idOfName("iris_max");
    ASSERT_TRUE(id);
    Variant v[] = {Variant::fromInt32(3)};
    // These properties are read-only, and dispatch says so with a status of its own.
    EXPECT_EQ(ctl_->invoke(*id, InvokeKind::PropertyPut, v, nullptr), DispStatus::SetNotSupported);
    // Each method fills its own properties: this one iris_max, GetCameraInfo the type and pan
    // limits, GetTotalValue the counts. The expected values are read from the simulator's camera
    // 1.
    ASSERT_TRUE(callBool("GetCameraInfoEx", {in(1)})) << errorCode();
    EXPECT_EQ(get("iris_max").asInt32(), sim_.camera(1).irisMax);
    ASSERT_TRUE(callBool("GetCameraInfo", {in(1)}));
    EXPECT_EQ(get("camera_type").asText(), sim_.camera(1).typeText);
    EXPECT_EQ(get("pan_left_end").asInt32(), sim_.camera(1).panLeftEnd);
    ASSERT_TRUE(callBool("GetTotalValue", {in(1)}));
    EXPECT_EQ(get("pan_count").asInt32(), sim_.camera(1).panCount);
    ASSERT_TRUE(callBool("ExternalIOConfig"));
    EXPECT_GT(get("IO_Input_Nums").asInt32(), 0);
}

TEST_F(ExtendedMethods, IdsAreCheckedBeforeAnythingIsSent) {
    struct Case {
        std::string name;
        std::vector<Arg> args;
    };
    // Each row has an argument its method does not take. GetPresetName appears twice, once with
    // preset 21 and once with language 2, so that both checks are covered.
    const std::vector<Case> cases = {
        {"GetCameraInfo", {in(9)}},
        {"GetCameraInfoEx", {in(-1)}},
        {"GetTotalValue", {in(9)}},
        {"GetAllPanoramaInfo", {in(9)}},
        {"GetDayNightMode", {in(9)}},
        {"CameraReset", {in(9)}},
        {"GetClientInfo", {in(0)}},
        {"GetCameraName", {in(0), in(0), out()}},
        {"GetPresetName", {in(21), in(0), out()}},
        {"GetPresetName", {in(1), in(2), out()}},
        {"ExternalIOCaption", {in(2), in(1), in(0), out()}},
        {"SetExternalIO", {in(9), in(1)}},
        {"SetExternalIO", {in(1), in(2)}},
        {"SetExternalIOStatus", {in(2), in(256)}},
        {"GetPTZSpeedInfo", {in(9)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(c.name, c.args).value.toInt32(), 0) << c.name;  // Bool or Int16
        EXPECT_EQ(errorCode(), tespvErrorSetting) << c.name;
    }
    // Counted after the whole table, so one stray request from any row fails the test.
    EXPECT_EQ(sim_.requestCount(), 0u);
    // The ids are valid this time, so the missing session is what is reported. GetPTZSpeedInfo
    // with 9 gave the setting error above, which shows that the range is checked before the
    // session.
    for (const char* name : {"GetExposure", "GetPTZSpeedInfo"}) {
        EXPECT_FALSE(callBool(name, {in(1)}));
        EXPECT_EQ(errorCode(), tespvErrorSessionClosed) << name;
    }
    EXPECT_FALSE(callBool("GetExternalIOStatus"));
    EXPECT_EQ(errorCode(), tespvErrorSessionClosed);
}

TEST_F(ExtendedMethods, InsideASessionTheCommandConnectionCarriesTheIdentifier) {
    open();
    // Read after open(), because the identifier belongs to the session.
    const std::string id = get("connectionId").asText().value_or("");
    ASSERT_TRUE(callBool("GetVideoInfo")) << errorCode();
    EXPECT_NE(lastTarget("GetVideoInfo").find("connection_id=" + id), std::string::npos);
    EXPECT_EQ(get("image_width").asInt32(), 320);
    EXPECT_EQ(get("compression_type").asText(), std::optional<std::string>("JPEG"));
    ASSERT_TRUE(callBool("GetExposure", {in(1)})) << errorCode();
    ASSERT_TRUE(callBool("GetPTZSpeedInfo", {in(1)})) << errorCode();
    EXPECT_EQ(get("direction_p_max_speed").asInt32(), sim_.camera(1).speedMax);
    // Resets never carry the identifier; contact outputs always go on a connection of their own.
    ASSERT_TRUE(callBool("CameraReset", {in(1)})) << errorCode();
    EXPECT_EQ(lastTarget("CameraReset").find("connection_id"), std::string::npos);
    EXPECT_EQ(sim_.camera(1).resets, 1);
    ASSERT_TRUE(callBool("SetExternalIO", {in(2), in(1)})) << errorCode();
    // The value is not minus one: it has one character per output, with '-' leaving output 1 alone
    // and '1' switching on output 2, which is outputs[1] in the simulator.
    EXPECT_EQ(lastTarget("ExternalIO"), "/-pnhttp-01-/ExternalIO?o=-1");
    EXPECT_EQ(sim_.contacts().outputs[1], 1);
    EXPECT_EQ(get("externalIO_o2").asInt16(), 1);
    // The set call and the status query report through separate properties, externalIO_o2 and
    // IOStatus_o2, so both are checked.
    ASSERT_TRUE(callBool("GetExternalIOStatus")) << errorCode();
    EXPECT_EQ(get("IOStatus_o2").asInt16(), 1);
}

TEST_F(ExtendedMethods, NamesInEitherLanguage) {
    // Works on a copy of the camera's state, so each change has to be handed back through
    // setCamera() before it takes effect.
    simulator::CameraState cam = sim_.camera(1);
    cam.name = "Entrance";
    cam.nameJapanese = "\xe5\x85\xa5\xe5\x8f\xa3";  // two characters, sent as UTF-16
    sim_.setCamera(1, cam);
    simulator::Preset p;
    p.id = 4, p.name = "Gate";
    sim_.setPresets({p});
    open();
    const std::string id = get("connectionId").asText().value_or("");
    Result en = call("GetCameraName", {in(1), in(0), out()});
    ASSERT_TRUE(en.value.asBool()) << errorCode();
    // outs is indexed by argument position, so the name in the third argument is outs[2].
    EXPECT_EQ(en.outs[2].asText(), std::optional<std::string>("Entrance"));
    // The whole target is compared to pin down that an English name is asked for in ASCII, along
    // with the order of the parameters.
    EXPECT_EQ(lastTarget("GetCameraList"), "/-pnhttp-01-/GetCameraList?connection_id=" + id +
                                               "&language=english&character_set=ascii");
    Result ja = call("GetCameraName", {in(1), in(1), out()});
    ASSERT_TRUE(ja.value.asBool()) << errorCode();
    EXPECT_EQ(ja.outs[2].asText(), cam.nameJapanese);
    // Names are counted in characters: 33 kanji (99 bytes) come back whole, 70 as the first 64.
    const std::string kanji = "\xe5\x85\xa5";
    for (const auto& [count, kept] : {std::pair{33, 33}, std::pair{70, 64}}) {
        std::string name;
        for (int i = 0; i < count; i++)
            name += kanji;
        cam.nameJapanese = name;
        sim_.setCamera(1, cam);
        Result longName = call("GetCameraName", {in(1), in(1), out()});
        ASSERT_TRUE(longName.value.asBool()) << errorCode();
        // Each kanji takes 3 bytes in UTF-8, so a kept count of 64 is the first 192 of 210 bytes,
        // and 33 is all 99.
        EXPECT_EQ(longName.outs[2].asText(), name.substr(0, 3 * static_cast<std::size_t>(kept)));
    }
    Result preset = call("GetPresetName", {in(4), in(0), out()});
    ASSERT_TRUE(preset.value.asBool());
    EXPECT_EQ(preset.outs[2].asText(), std::optional<std::string>("Gate"));
    // Preset 5 is an acceptable number, but the server has only preset 4. The error is the same as
    // for a number out of range.
    EXPECT_FALSE(callBool("GetPresetName", {in(5), in(0), out()}));  // no such line
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    Result io = call("ExternalIOCaption", {in(0), in(1), in(0), out()});
    ASSERT_TRUE(io.value.asBool()) << errorCode();
    // Inputs are numbered from 1 in the call and from 0 in the simulator's list.
    EXPECT_EQ(io.outs[3].asText(), sim_.inputNames().at(0));
}

TEST_F(ExtendedMethods, ClientsAreCountedAndLookedUp) {
    open();
    CPLCtrlCtrl second;
    second.setHost(std::string("127.0.0.1"));
    second.setPort(sim_.port());
    second.setEnableProxy(false);
    ASSERT_TRUE(second.controlSession().OpenSession());
    // OpenSession() returns before the session is open; the status changes only while events are
    // pumped, so the client count must wait for it.
    ASSERT_TRUE(pumpUntil([&] { return second.getSessionStatus() == tespvSessionOpen; }));
    ASSERT_TRUE(callBool("GetClientNumber")) << errorCode();
    EXPECT_EQ(get("number_of_active_clients_gcn").asInt32(), 2);
    // Clients are numbered from 1, so 2 is the last valid number while two sessions are open.
    ASSERT_TRUE(callBool("GetClientInfo", {in(2)})) << errorCode();
    EXPECT_EQ(get("number_of_active_clients_gci").asInt32(), 2);
    EXPECT_FALSE(get("client_connection_id").asText().value_or("").empty());
    const int before = requestsOf("GetClientList");
    // The number of clients is known only from the server's list. Client 3 therefore costs one
    // request before it is refused, unlike client 0, which is refused without any.
    EXPECT_FALSE(callBool("GetClientInfo", {in(3)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    EXPECT_EQ(requestsOf("GetClientList"), before + 1);
    second.controlSession().CloseSession();
}

TEST_F(ExtendedMethods, OperationsNeedTheRightAndOneOperationAtATime) {
    open();
    // A single operation is requested, so the missing control right is the only reason to refuse
    // it.
    EXPECT_FALSE(
        callBool("OperateCameraEx", {in(1), in(kNoop), in(kNoop), in(kNoop), in(kNoop), in(kNoop),
                                     in(kNoop), in(kNoop), in(kNoop), in(kNoop)}));
    EXPECT_EQ(errorCode(), tespvErrorNoControlRight);
    EXPECT_FALSE(callBool("SetPTZSpeed", {in(1), in(10), in(10), in(10)}));
    EXPECT_EQ(errorCode(), tespvErrorNoControlRight);
    takeControl();
    // The first two arguments are both set, which makes two operations in one call and is refused
    // even with the right. The next call sets just the second and passes.
    EXPECT_FALSE(
        callBool("OperateCameraEx", {in(1), in(1), in(kNoop), in(kNoop), in(kNoop), in(kNoop),
                                     in(kNoop), in(kNoop), in(kNoop), in(kNoop)}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);
    EXPECT_TRUE(
        callBool("OperateCameraEx", {in(kNoop), in(1), in(kNoop), in(kNoop), in(kNoop), in(kNoop),
                                     in(kNoop), in(kNoop), in(kNoop), in(kNoop)}));
    // This method takes the last two arguments together: the 1 arrives as the focus mode and 700
    // as the focus value.
    EXPECT_TRUE(callBool("OperateCamera21",
                         {in(1), in(kNoop), in(kNoop), in(kNoop), in(kNoop), in(1), in(700)}))
        << errorCode();
    EXPECT_EQ(sim_.camera(1).focusMode, 1);
    EXPECT_EQ(sim_.camera(1).focusValue, 700);
    EXPECT_TRUE(callBool("SetPTZSpeed", {in(2), in(10), in(20), in(30)})) << errorCode();
}

TEST_F(ExtendedMethods, NoiseReductionLevelComesBackByReference) {
    sim_.setNrLevel(1);
    ASSERT_TRUE(callBool("GetNRLevel")) << errorCode();
    EXPECT_EQ(get("nr_level").asInt16(), 1);
    // The true flag passes the level by reference, so outs[0] shows what the call left in the
    // caller's variable.
    Result r = call("SetNRLevel", {Arg{Variant::fromInt16(3), true}});
    ASSERT_TRUE(r.value.asBool()) << errorCode();
    EXPECT_EQ(sim_.nrLevel(), 3);
    EXPECT_EQ(r.outs[0].asInt16(), 3);
    EXPECT_EQ(get("nr_level").asInt16(), 3);
}

// The video entry's values come back through the out arguments alone. The model number stays null
// text until GetCameraServerInfo runs, so a caller cannot mistake one call for the other.
TEST_F(ExtendedMethods, ServerVideoEntryLeavesTheServerRecordAlone) {
    Result r = call("GetCameraServerVideoInfo", {in(1), out(), out(), out()});
    ASSERT_TRUE(r.value.asBool()) << errorCode();
    EXPECT_GT(r.outs[1].asInt32(), 0);
    EXPECT_GT(r.outs[2].asInt32(), 0);
    EXPECT_TRUE(get("serverInfo_modelNumber").isNullText());
    ASSERT_TRUE(callBool("GetCameraServerInfo"));
    EXPECT_EQ(get("serverInfo_modelNumber").asText(), sim_.options().modelNumber);
    EXPECT_FALSE(callBool("GetCameraServerVideoInfo", {in(99), out(), out(), out()}));
    EXPECT_EQ(errorCode(), tespvErrorSetting);
}

TEST_F(ExtendedMethods, ATextThatFillsItsFieldComesBackWhole) {
    open();
    // The replaced reply holds a compression type of 13 characters, longer than its field.
    sim_.addFault(simulator::Fault::replaceBody(
        "image_width=640\r\nimage_height=480\r\ncompression_type=MJPG-EXT-LONG\r\n",
        "GetVideoInfo"));
    ASSERT_TRUE(callBool("GetVideoInfo")) << errorCode();
    // The field holds 8 bytes and "MJPG-EXT" fills all of them, so no byte is given up to a
    // terminator. The width shows that the rest of the reply is still read.
    EXPECT_EQ(get("compression_type").asText(), std::optional<std::string>("MJPG-EXT"));
    EXPECT_EQ(get("image_width").asInt32(), 640);
    // A field is cut at a character boundary: three kanji after "MJ" fill 11 bytes of 8.
    sim_.addFault(simulator::Fault::replaceBody(
        "compression_type=MJ\xe5\x85\xa5\xe5\x8f\xa3\xe5\x85\xa5\r\n", "GetVideoInfo"));
    ASSERT_TRUE(callBool("GetVideoInfo")) << errorCode();
    // "MJ" and two kanji are 2 + 3 + 3 = 8 bytes, an exact fit, and the third kanji is dropped
    // whole.
    EXPECT_EQ(get("compression_type").asText(),
              std::optional<std::string>("MJ\xe5\x85\xa5\xe5\x8f\xa3"));
}

}  // namespace
}  // namespace tespview::test
