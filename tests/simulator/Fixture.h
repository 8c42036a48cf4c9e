// A started simulator and helpers shared by the simulator tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tespview/Simulator.h"
#include "tests/simulator/RawClient.h"

namespace tespview::simulator::test {

inline const std::string kPrefix = "/-pnhttp-01-/";

class SimulatorTest : public ::testing::Test {
  protected:
    virtual SimulatorOptions makeOptions() {
        SimulatorOptions o;
        o.cameras = 3;
        o.noticeSecondMs = 20;
        o.noticeDefaultWaitMs = 400;
        return o;
    }
    void SetUp() override {
        sim_ = std::make_unique<Simulator>(makeOptions());
        ASSERT_EQ(sim_->start(), 0);
        ASSERT_GT(sim_->port(), 0);
    }
    void TearDown() override { sim_->stop(); }

    // A fresh keep-alive connection.
    std::unique_ptr<RawClient> client() {
        auto c = std::make_unique<RawClient>();
        EXPECT_TRUE(c->connect(sim_->port()));
        return c;
    }
    RawReply get(const std::string& target) {
        RawClient c;
        EXPECT_TRUE(c.connect(sim_->port()));
        return c.get(target);
    }
    // Opens a session and returns its whole connection line ("connection_id=...").
    std::string open(const std::string& query = {}) {
        RawReply r = get(kPrefix + "OpenCameraServer" + query);
        EXPECT_EQ(r.intHeader("tessaline-status"), 0) << r.head << r.body;
        std::string id = r.value("connection_id");
        EXPECT_FALSE(id.empty());
        return "connection_id=" + id;
    }
    // A command of a session: "/-pnhttp-01-/NAME?CONN" plus the rest.
    RawReply command(const std::string& name, const std::string& conn,
                     const std::string& rest = {}) {
        return get(kPrefix + name + "?" + conn + rest);
    }

    std::unique_ptr<Simulator> sim_;
};

}  // namespace tespview::simulator::test
