// A session through a real HTTP proxy (tinyproxy on loopback) reaches the simulator.
#include <gtest/gtest.h>

#include <string>

#include "SimulatorFixture.h"
#include "protocol/CameraQueries.h"
#include "tests/support/Tinyproxy.h"

namespace tespview::protocol {
namespace {

using test::SimulatorTest;
using tespview::test::Tinyproxy;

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

}  // namespace
}  // namespace tespview::protocol
