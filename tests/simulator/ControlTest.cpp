// The control right across clients: grant, queue with wait time, release, hold time, refusal.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Waits for the next notice of a session (the server answers within a second).
RawReply nextNotice(SimulatorTest&, RawClient& c, const std::string& conn) {
    return c.get(kPrefix + "GetNotice?timeout=50&" + conn + "&notice=camera_control");
}

class ControlTest : public SimulatorTest {
  protected:
    std::string idOf(const std::string& conn) { return conn.substr(14); }
    // Session a_ holds the control right and b_ waits for it; their notices 31 and 33 are taken.
    void holdAndWait() {
        a_ = open();
        b_ = open();
        ASSERT_TRUE(na_.connect(sim_->port()));
        ASSERT_TRUE(nb_.connect(sim_->port()));
        command("GetCameraControl", a_);
        command("GetCameraControl", b_);
        EXPECT_EQ(nextNotice(*this, na_, a_).intHeader("tessaline-notice"), 31);
        EXPECT_EQ(nextNotice(*this, nb_, b_).intHeader("tessaline-notice"), 33);
    }
    std::string a_, b_;
    RawClient na_, nb_;
};

TEST_F(ControlTest, SecondClientWaitsAndGetsTheRightOnRelease) {
    std::string a = open(), b = open();
    RawClient na, nb;
    ASSERT_TRUE(na.connect(sim_->port()));
    ASSERT_TRUE(nb.connect(sim_->port()));

    EXPECT_EQ(command("GetCameraControl", a).intHeader("tessaline-status"), 0);
    RawReply n = nextNotice(*this, na, a);
    EXPECT_EQ(n.intHeader("tessaline-notice"), 31);
    EXPECT_EQ(n.intHeader("tessaline-status"), 0);
    EXPECT_EQ(sim_->controlHolder(), idOf(a));

    EXPECT_EQ(command("GetCameraControl", b).intHeader("tessaline-status"), 0);
    n = nextNotice(*this, nb, b);
    EXPECT_EQ(n.intHeader("tessaline-notice"), 33);
    EXPECT_EQ(n.value("wait_time"), "0");  // no hold time: the wait is unknown
    EXPECT_EQ(sim_->controlQueue(), std::vector<std::string>{idOf(b)});
    EXPECT_TRUE(sim_->session(idOf(b))->waitingForControl);

    // Only the holder may steer.
    EXPECT_EQ(command("OperateCamera", b, "&pan=100").intHeader("tessaline-status"), 301);
    EXPECT_EQ(command("OperateCamera", a, "&pan=100").intHeader("tessaline-status"), 0);

    EXPECT_EQ(command("ReleaseCameraControl", a).intHeader("tessaline-status"), 0);
    EXPECT_EQ(nextNotice(*this, na, a).intHeader("tessaline-notice"), 32);
    EXPECT_EQ(nextNotice(*this, nb, b).intHeader("tessaline-notice"), 31);
    EXPECT_EQ(sim_->controlHolder(), idOf(b));
    EXPECT_TRUE(sim_->controlQueue().empty());
}

TEST_F(ControlTest, ClosingTheHolderPassesTheRightOn) {
    std::string a = open(), b = open();
    command("GetCameraControl", a);
    command("GetCameraControl", b);
    command("CloseCameraServer", a);
    EXPECT_EQ(sim_->controlHolder(), idOf(b));
}

TEST_F(ControlTest, RevokedRightGoesToTheNextInTheQueue) {
    holdAndWait();
    sim_->revokeControl();
    EXPECT_EQ(nextNotice(*this, na_, a_).intHeader("tessaline-notice"), 32);
    EXPECT_EQ(nextNotice(*this, nb_, b_).intHeader("tessaline-notice"), 31);
    EXPECT_EQ(sim_->controlHolder(), idOf(b_));
    sim_->revokeControl();
    EXPECT_TRUE(sim_->controlHolder().empty());
}

TEST_F(ControlTest, AskingAgainRepeatsTheAnswerAndItsNotice) {
    holdAndWait();
    EXPECT_EQ(command("GetCameraControl", a_).body, "camera_control=granted\r\n");
    EXPECT_EQ(nextNotice(*this, na_, a_).intHeader("tessaline-notice"), 31);
    EXPECT_EQ(command("GetCameraControl", b_).body, "camera_control=waiting\r\n");
    EXPECT_EQ(nextNotice(*this, nb_, b_).intHeader("tessaline-notice"), 33);
    EXPECT_EQ(sim_->controlHolder(), idOf(a_));
    EXPECT_EQ(sim_->controlQueue(), std::vector<std::string>{idOf(b_)});
}

TEST_F(ControlTest, RefusedAtPriorityZeroAndWhenTheQueueIsFull) {
    std::string holder = open();
    command("GetCameraControl", holder);
    std::string low = open();
    command("Priority", low, "&priority=0");
    command("GetCameraControl", low);
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    EXPECT_EQ(nextNotice(*this, c, low).intHeader("tessaline-notice"), 34);

    for (int i = 0; i < sim_->options().maxControlQueue; ++i) {
        command("GetCameraControl", open());
    }
    std::string late = open();
    command("GetCameraControl", late);
    EXPECT_EQ(nextNotice(*this, c, late).intHeader("tessaline-notice"), 34);
    EXPECT_FALSE(sim_->session(idOf(late))->waitingForControl);
}

class HoldTimeTest : public ControlTest {
  protected:
    SimulatorOptions makeOptions() override {
        SimulatorOptions o = ControlTest::makeOptions();
        o.controlHoldMs = 200;
        return o;
    }
};

TEST_F(HoldTimeTest, HolderLosesTheRightAfterTheHoldTime) {
    std::string a = open(), b = open();
    RawClient na, nb;
    ASSERT_TRUE(na.connect(sim_->port()));
    ASSERT_TRUE(nb.connect(sim_->port()));
    command("GetCameraControl", a);
    EXPECT_EQ(nextNotice(*this, na, a).intHeader("tessaline-notice"), 31);
    command("GetCameraControl", b);
    RawReply waiting = nextNotice(*this, nb, b);
    EXPECT_EQ(waiting.intHeader("tessaline-notice"), 33);
    int wait = std::stoi(waiting.value("wait_time"));
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 200);
    // The long poll ends with the hand-over, without any other request.
    EXPECT_EQ(nextNotice(*this, nb, b).intHeader("tessaline-notice"), 31);
    EXPECT_EQ(nextNotice(*this, na, a).intHeader("tessaline-notice"), 32);
    EXPECT_EQ(sim_->controlHolder(), idOf(b));
}

}  // namespace
}  // namespace tespview::simulator::test
