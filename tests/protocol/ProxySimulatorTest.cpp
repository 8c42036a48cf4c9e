// A session through a real HTTP proxy (tinyproxy on loopback) reaches the simulator.
#include <gtest/gtest.h>

#include <string>

#include "SimulatorFixture.h"
#include "protocol/CameraQueries.h"
#include "tests/support/Tinyproxy.h"

namespace tespview::protocol {
namespace {

using tespview::test::Tinyproxy;
using test::SimulatorTest;

TEST_F(SimulatorTest, SessionThroughTinyproxy) {
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy;
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    for (int16_t version : {int16_t{10}, int16_t{11}}) {
        SessionContext ctx;
        prepare(ctx, version);
        ASSERT_EQ(SetProxy(&ctx, "127.0.0.1", proxy.port()), 0);
        int16_t priority = 3;
        ASSERT_EQ(OpenCameraServer(&ctx, &priority), 0) << "HTTP " << version;
        EXPECT_EQ(priority, 3);
        ASSERT_EQ(sim_->sessions().size(), 1u);
        EXPECT_EQ(line(ctx), "connection_id=" + sim_->sessions()[0].connectionId);
        EXPECT_EQ(GetCameraList(&ctx), 0);
        EXPECT_EQ(ctx.cameraCount, 3);
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        EXPECT_TRUE(sim_->sessions().empty());
        Teardown(&ctx);
    }
}

// A camera name that only the proxy can reach: tinyproxy hands every request for a host under
// .tespview.invalid to the simulator as its upstream, so it never resolves the name, and no
// resolver here can (.invalid never resolves). The session works through the proxy alone.
TEST_F(SimulatorTest, NameThatOnlyTheProxyKnows) {
    if (!Tinyproxy::installed())
        GTEST_SKIP() << "tinyproxy is not installed";
    Tinyproxy proxy("Upstream http 127.0.0.1:" + std::to_string(sim_->port()) +
                    " \".tespview.invalid\"\n");
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";
    for (int16_t version : {int16_t{10}, int16_t{11}}) {
        sim_->clearRequests();
        SessionContext ctx;
        ASSERT_EQ(Init(&ctx, "camera.tespview.invalid", 8080, version), 0);
        SetConnectTimeout(&ctx, 2);
        SetReceiveTimeout(&ctx, 5);
        ASSERT_EQ(SetProxy(&ctx, "127.0.0.1", proxy.port()), 0);
        int16_t priority = 0;
        ASSERT_EQ(OpenCameraServer(&ctx, &priority), 0) << "HTTP " << version;
        ASSERT_FALSE(sim_->requests().empty());
        const std::string raw = sim_->requests()[0].raw;
        EXPECT_EQ(raw.rfind("GET http://camera.tespview.invalid:8080/-pnhttp-01-/OpenCameraServer "
                            "HTTP/1.",
                            0),
                  0u)
            << raw;
        EXPECT_NE(raw.find("Host: camera.tespview.invalid:8080\r\n"), std::string::npos) << raw;
        EXPECT_EQ(GetCameraList(&ctx), 0);
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        Teardown(&ctx);
    }
    // Without the proxy the name fails as before, and nothing reaches anyone.
    sim_->clearRequests();
    SessionContext direct;
    ASSERT_EQ(Init(&direct, "camera.tespview.invalid", sim_->port(), 11), 0);
    EXPECT_EQ(OpenCameraServer(&direct, nullptr), -1);
    EXPECT_TRUE(sim_->requests().empty());
    Teardown(&direct);
}

// A proxy that cannot be found stops the session: nothing goes straight to the camera, which
// the user asked to reach through the proxy only.
TEST_F(SimulatorTest, UnresolvableProxyNeverMeansTheCameraDirectly) {
    SessionContext ctx;
    prepare(ctx, 11);
    EXPECT_EQ(SetProxy(&ctx, "proxy.tespview.invalid", 3128), -1);
    EXPECT_EQ(OpenCameraServer(&ctx, nullptr), -1);
    EXPECT_TRUE(sim_->requests().empty());
    EXPECT_TRUE(sim_->sessions().empty());
    Teardown(&ctx);
}

}  // namespace
}  // namespace tespview::protocol
