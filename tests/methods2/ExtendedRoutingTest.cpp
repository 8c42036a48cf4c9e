// Extended methods through dispatch against the simulator: what a temporary connection carries
// and that it goes away, the raw camera command's buffer, the day/night result, and records
// that a failed call leaves alone.
#include <fstream>
#include <sstream>

#include "MethodFixture.h"
#include "tests/support/Tinyproxy.h"

namespace tespview::test {
namespace {

// Client connections to the port that are still established: a connection the control left
// open stays so, one it closed has moved on to its closing states.
int establishedTo(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);  // the column names
    int n = 0;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const auto colon = remote.find(':');
        if (colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "01")
            n++;
    }
    return n;
}

simulator::SimulatorOptions guarded() {
    simulator::SimulatorOptions o;
    o.cameras = 2;
    o.noticeSecondMs = 20;
    o.user = "admin";
    o.password = "pass-word";
    return o;
}

class TemporaryConnection : public MethodTest {
  protected:
    TemporaryConnection() : MethodTest(guarded()) {}
};

TEST_F(TemporaryConnection, CarriesCredentialsAndAgentWithoutTheirSwitches) {
    set("user", Variant::fromText("admin"));
    set("passwd", Variant::fromText("pass-word"));
    set("enableAuth", Variant::fromBool(false));
    set("userAgent", Variant::fromText("Probe/7"));
    ASSERT_TRUE(callBool("GetSystemInfo")) << errorCode();
    ASSERT_EQ(sim_.requests().size(), 1u);
    const std::string raw = sim_.requests()[0].raw;
    EXPECT_NE(raw.find("Authorization: Basic "), std::string::npos) << raw;
    EXPECT_NE(raw.find("User-Agent: Probe/7"), std::string::npos) << raw;

    set("passwd", Variant::fromText("wrong"));
    EXPECT_FALSE(callBool("GetSystemInfo"));
    EXPECT_EQ(errorCode(), tespvErrorNeedAuth);
    // Without both texts no authorization goes out.
    set("passwd", Variant::fromText(""));
    sim_.clearRequests();
    EXPECT_FALSE(callBool("GetProtocolVersion"));
    ASSERT_EQ(sim_.requests().size(), 1u);
    EXPECT_EQ(sim_.requests()[0].raw.find("Authorization:"), std::string::npos);
}

TEST_F(TemporaryConnection, IsClosedAfterItsOneCommand) {
    set("user", Variant::fromText("admin"));
    set("passwd", Variant::fromText("pass-word"));
    EXPECT_EQ(establishedTo(sim_.port()), 0);
    for (int i = 0; i < 10; i++) {
        ASSERT_TRUE(callBool("GetSystemInfo")) << errorCode();
        ASSERT_TRUE(callBool("GetNRLevel")) << errorCode();
        ASSERT_TRUE(callBool("SetExternalIO", {in(1), in(i % 2)})) << errorCode();
        ASSERT_TRUE(callBool("GetCameraName", {in(1), in(0), out()})) << errorCode();
        ASSERT_TRUE(call("GetCameraServerVideoInfo", {in(1), out(), out(), out()}).value.asBool());
        ASSERT_EQ(establishedTo(sim_.port()), 0) << i;
    }
    EXPECT_EQ(sim_.requestCount(), 50u);
}

// A camera name that only the proxy can reach (tinyproxy hands hosts under .tespview.invalid to
// the simulator as its upstream without resolving them): a temporary connection needs only the
// proxy to resolve, and uses it whatever enableProxy says. Without a proxy the name fails.
TEST_F(TemporaryConnection, ReachesANameThatOnlyTheProxyKnows) {
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy("Upstream http 127.0.0.1:" + std::to_string(sim_.port()) +
                    " \".tespview.invalid\"\n");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    set("host", Variant::fromText("camera.tespview.invalid"));
    set("port", Variant::fromInt32(8080));
    set("user", Variant::fromText("admin"));
    set("passwd", Variant::fromText("pass-word"));
    set("proxyHost", Variant::fromText("127.0.0.1"));
    set("proxyPort", Variant::fromInt32(proxy.port()));
    ASSERT_TRUE(callBool("GetSystemInfo")) << errorCode();
    ASSERT_EQ(sim_.requests().size(), 1u);
    EXPECT_EQ(sim_.requests()[0].raw.rfind(
                  "GET http://camera.tespview.invalid:8080/-pnhttp-01-/GetSystemInfo HTTP/1.", 0),
              0u)
        << sim_.requests()[0].raw;
    Result name = call("GetCameraName", {in(1), in(0), out()});
    EXPECT_TRUE(name.value.asBool()) << errorCode();

    set("proxyHost", Variant::fromText(""));
    sim_.clearRequests();
    EXPECT_FALSE(callBool("GetSystemInfo"));
    EXPECT_EQ(errorCode(), tespvErrorConnect);
    EXPECT_EQ(sim_.requestCount(), 0u);
}

using ExtendedCalls = MethodTest;

// While an open runs its first queries on the command connection, a query that may go either
// way takes a temporary connection: the open is not disturbed and the query is answered.
TEST_F(ExtendedCalls, AQueryDuringTheOpenTakesATemporaryConnection) {
    sim_.addFault(simulator::Fault::delay(300, "GetCameraList"));
    ASSERT_TRUE(callBool("OpenSession"));
    ASSERT_TRUE(pumpUntil([&] { return requestsOf("GetCameraList") >= 1; }));
    ASSERT_TRUE(callBool("GetVideoInfo")) << errorCode();
    EXPECT_EQ(lastTarget("GetVideoInfo"), "/-pnhttp-01-/GetVideoInfo");
    ASSERT_TRUE(pumpUntil([&] {
        return log_->count(session(tespvNoticeSessionOpen)) > 0 ||
               log_->count(session(tespvNoticeSessionFail)) > 0;
    }));
    EXPECT_EQ(log_->count(session(tespvNoticeSessionOpen)), 1) << errorCode();
    EXPECT_EQ(requestsOf("GetCameraList"), 1);
    // Once open, the session's connection carries it.
    ASSERT_TRUE(callBool("GetVideoInfo")) << errorCode();
    EXPECT_NE(lastTarget("GetVideoInfo").find("connection_id="), std::string::npos);
}

TEST_F(ExtendedCalls, RawCameraCommandFillsTheBufferItIsGiven) {
    struct Case {
        std::size_t buffer;
        int32_t length;
        std::string bytes;  // what comes back
    };
    const std::string reply = "FE303012ABEF";
    const Case cases[] = {
        {64, 64, reply},               // room to spare: the whole reply, its length
        {4, 4, reply.substr(0, 4)},    // a short buffer takes what fits
        {64, 5, reply.substr(0, 5)},   // the length given bounds it, not the buffer's size
        {4, 100, reply.substr(0, 4)},  // a length beyond the buffer is not believed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Result r = call("SendQCCCommand", {inText("12AB"), buffer(c.buffer), in(c.length), out()});
        ASSERT_TRUE(r.value.asBool()) << errorCode();
        EXPECT_EQ(r.outs[3].asInt32(), static_cast<int32_t>(c.bytes.size()));
        const std::vector<uint8_t> got = r.outs[1].asBytes();
        EXPECT_EQ(std::string(got.begin(), got.end()), c.bytes);
    }
    EXPECT_EQ(lastTarget("service-tool"), "/service-tool/-camera-?Command=FF303012ABEF");
    // Texts that would change the request are refused before anything goes out.
    sim_.clearRequests();
    for (const char* bad : {"12 AB", "12&x=1", "12#"}) {
        EXPECT_FALSE(callBool("SendQCCCommand", {inText(bad), buffer(16), in(16), out()})) << bad;
        EXPECT_EQ(errorCode(), tespvErrorSetting) << bad;
    }
    EXPECT_EQ(sim_.requestCount(), 0u);
}

TEST_F(ExtendedCalls, DayNightModeIsTheResultAndZeroOnFailure) {
    for (int mode = 0; mode <= 3; mode++) {
        simulator::CameraState c = sim_.camera(2);
        c.dayNight = mode;
        sim_.setCamera(2, c);
        EXPECT_EQ(call("GetDayNightMode", {in(2)}).value.asInt16(), mode);
        EXPECT_EQ(errorCode(), tespvErrorOK);
    }
    sim_.addFault(simulator::Fault::result(500));
    EXPECT_EQ(call("GetDayNightMode", {in(2)}).value.asInt16(), 0);
    EXPECT_NE(errorCode(), tespvErrorOK);
}

TEST_F(ExtendedCalls, AFailedQueryLeavesWhatTheLastOneRead) {
    open();
    ASSERT_TRUE(callBool("GetCameraInfo", {in(1)})) << errorCode();
    ASSERT_TRUE(callBool("GetAllPanoramaInfo", {in(1)})) << errorCode();
    const int32_t pan = get("pan_current_value").asInt32();
    const int32_t panoWidth = get("pano_image_width").asInt32();
    EXPECT_GT(panoWidth, 0);
    simulator::CameraState c = sim_.camera(1);
    c.pan = pan + 500;
    sim_.setCamera(1, c);
    const std::pair<const char*, const char*> failing[] = {
        {"GetCameraInfo", "GetCameraInfo"}, {"GetAllPanoramaInfo", "GetPanoramaInfo"}};
    for (const auto& [method, command] : failing) {
        sim_.addFault(simulator::Fault::result(500, command));
        EXPECT_FALSE(callBool(method, {in(1)})) << method;
        EXPECT_EQ(errorCode(), tespvErrorServer) << method;
    }
    EXPECT_EQ(get("pan_current_value").asInt32(), pan);
    EXPECT_EQ(get("pano_image_width").asInt32(), panoWidth);
    // The next good read shows the change.
    ASSERT_TRUE(callBool("GetCameraInfo", {in(1)})) << errorCode();
    EXPECT_EQ(get("pan_current_value").asInt32(), pan + 500);
}

}  // namespace
}  // namespace tespview::test
