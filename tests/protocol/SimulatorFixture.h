// A started simulator and a session context prepared for it, for the protocol client's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/SessionContext.h"
#include "tespview/Simulator.h"

namespace tespview::protocol::test {

inline const std::string kPrefix = "/-pnhttp-01-/";

class SimulatorTest : public ::testing::Test {
  protected:
    virtual simulator::SimulatorOptions makeOptions() {
        simulator::SimulatorOptions o;
        o.cameras = 3;
        o.noticeSecondMs = 20;
        o.noticeDefaultWaitMs = 400;
        return o;
    }
    void SetUp() override {
        sim_ = std::make_unique<simulator::Simulator>(makeOptions());
        ASSERT_EQ(sim_->start(), 0);
        prepare(ctx_);
    }
    void TearDown() override {
        CloseCameraServer(&ctx_);
        Teardown(&ctx_);
        sim_->stop();
    }

    void prepare(SessionContext& ctx, int16_t httpVersion = 11) {
        ASSERT_EQ(Init(&ctx, "127.0.0.1", sim_->port(), httpVersion), 0);
        SetUserAgent(&ctx, nullptr);
        SetConnectTimeout(&ctx, 2);
        SetReceiveTimeout(&ctx, 5);
    }
    // Opens a session and forgets the requests so far.
    void open(SessionContext& ctx, int16_t priority = 1) {
        int16_t p = priority;
        ASSERT_EQ(OpenCameraServer(&ctx, &p), 0);
        sim_->clearRequests();
    }
    std::string line(SessionContext& ctx) { return ctx.connectionId.get().value_or(""); }
    // The request targets the server received, oldest first.
    std::vector<std::string> targets() const {
        std::vector<std::string> t;
        for (const auto& r : sim_->requests())
            t.push_back(r.target);
        return t;
    }

    std::unique_ptr<simulator::Simulator> sim_;
    SessionContext ctx_;
};

}  // namespace tespview::protocol::test
