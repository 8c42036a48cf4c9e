// IPv6 literals against the simulator on the IPv6 loopback: either spelling is accepted, and
// the literal goes out in brackets in the Host header and in a proxied request line.
#include <gtest/gtest.h>

#include <string>

#include <tespview/Simulator.h>
#include "protocol/SessionContext.h"

namespace tespview::protocol {
namespace {

class Ipv6Simulator : public ::testing::Test {
  protected:
    void SetUp() override {
        simulator::SimulatorOptions o;
        o.bindAddress = "::1";
        sim_ = std::make_unique<simulator::Simulator>(o);
        if (sim_->start() != 0)
            GTEST_SKIP() << "no IPv6 loopback to bind";
        port_ = std::to_string(sim_->port());
    }
    void prepare(SessionContext& ctx, const char* host, int32_t port, int16_t version) {
        ASSERT_EQ(Init(&ctx, host, port, version), 0) << host;
        SetUserAgent(&ctx, nullptr);
        SetConnectTimeout(&ctx, 2);
        SetReceiveTimeout(&ctx, 5);
    }
    // The first request the simulator received since it last forgot them.
    std::string firstRequest() {
        const auto requests = sim_->requests();
        return requests.empty() ? std::string() : requests[0].raw;
    }

    std::unique_ptr<simulator::Simulator> sim_;
    std::string port_;
};

TEST_F(Ipv6Simulator, EitherSpellingOpensWithABracketedHostHeader) {
    for (const char* host : {"::1", "[::1]"}) {
        sim_->clearRequests();
        SessionContext ctx;
        prepare(ctx, host, sim_->port(), 11);
        ASSERT_EQ(OpenCameraServer(&ctx, nullptr), 0) << host;
        EXPECT_EQ(firstRequest(), "GET /-pnhttp-01-/OpenCameraServer HTTP/1.1\r\nHost: [::1]:" +
                                      port_ + "\r\nUser-Agent: Tesp-SDKViewer/001\r\n\r\n")
            << host;
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        Teardown(&ctx);
    }
}

// The simulator takes an absolute URL as a proxy passes it on, so it plays the proxy here.
TEST_F(Ipv6Simulator, ProxiedRequestLineCarriesTheBracketedLiteral) {
    for (const char* proxy : {"::1", "[::1]"}) {
        sim_->clearRequests();
        SessionContext ctx;
        prepare(ctx, "::1", 18768, 10);
        ASSERT_EQ(SetProxy(&ctx, proxy, sim_->port()), 0);
        ASSERT_EQ(OpenCameraServer(&ctx, nullptr), 0) << proxy;
        EXPECT_EQ(firstRequest(),
                  "GET http://[::1]:18768/-pnhttp-01-/OpenCameraServer HTTP/1.0\r\n"
                  "Proxy-Connection: keep-alive\r\nUser-Agent: Tesp-SDKViewer/001\r\n\r\n")
            << proxy;
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        Teardown(&ctx);
    }
}

}  // namespace
}  // namespace tespview::protocol
