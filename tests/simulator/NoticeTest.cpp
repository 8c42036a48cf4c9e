// GetNotice: long poll, time-out, the kinds a session asks for, and what each notice carries.
#include <gtest/gtest.h>

#include <thread>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

const std::string kAll =
    "&notice=camera_server_event&notice=camera_control&notice=camera_operation"
    "&notice=external_io_status";

class NoticeTest : public SimulatorTest {
  protected:
    RawReply wait(const std::string& conn, const std::string& kinds = kAll, int timeout = 50) {
        return get(kPrefix + "GetNotice?timeout=" + std::to_string(timeout) + "&" + conn + kinds);
    }
};

TEST_F(NoticeTest, WaitEndsWith404AndABodyWhenNothingHappens) {
    std::string conn = open();
    RawReply r = wait(conn, kAll, 1);
    EXPECT_EQ(r.intHeader("tessaline-status"), 404);
    EXPECT_EQ(r.header("tessaline-notice"), nullptr);
    EXPECT_GT(r.intHeader("content-length"), 0);
    // Without a timeout parameter the server's own wait applies.
    r = get(kPrefix + "GetNotice?" + conn + kAll);
    EXPECT_EQ(r.intHeader("tessaline-status"), 404);
}

TEST_F(NoticeTest, LongPollIsAnsweredWhenAContactChanges) {
    std::string conn = open();
    RawReply r;
    std::thread waiter([&] { r = wait(conn); });
    ASSERT_TRUE(sim_->waitForRequests(2, 2000));
    sim_->setInput(3, 1);
    waiter.join();
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(r.intHeader("tessaline-notice"), 52);
    EXPECT_EQ(r.body, "i3=1\r\n");
    sim_->setOutput(2, 1);
    sim_->setMotion(8, 1);
    EXPECT_EQ(wait(conn).body, "o2=1\r\n");
    EXPECT_EQ(wait(conn).body, "d8=1\r\n");
    EXPECT_EQ(sim_->contacts().inputs[2], 1);
}

TEST_F(NoticeTest, SeveralContactsChangedAtOnceGiveOneNotice) {
    std::string conn = open();
    Contacts c = sim_->contacts();
    c.inputs[0] = 1;
    c.outputs[7] = 5;  // any non-zero value is on
    c.motion[1] = 1;
    sim_->setContacts(c);
    EXPECT_EQ(wait(conn).body, "i1=1\r\no8=1\r\nd2=1\r\n");
    EXPECT_EQ(wait(conn, kAll, 1).intHeader("tessaline-status"), 404);
    sim_->setContacts(c);  // no change, no notice
    EXPECT_EQ(wait(conn, kAll, 1).intHeader("tessaline-status"), 404);
}

TEST_F(NoticeTest, OnlyTheKindsAskedForAreDeliveredOthersWait) {
    std::string conn = open();
    sim_->setInput(1, 1);
    command("GetCameraControl", conn);
    RawReply r = wait(conn, "&notice=camera_control");
    EXPECT_EQ(r.intHeader("tessaline-notice"), 31);
    EXPECT_EQ(wait(conn, "&notice=camera_control", 1).intHeader("tessaline-status"), 404);
    EXPECT_EQ(wait(conn, "&notice=external_io_status").intHeader("tessaline-notice"), 52);
    EXPECT_EQ(wait(conn, "&notice=bogus").intHeader("tessaline-status"), 402);
    EXPECT_EQ(wait(conn, "&timeout=5").intHeader("tessaline-status"), 402);  // repeated key
}

TEST_F(NoticeTest, PostedNoticesOfAnyCodeAreDelivered) {
    std::string a = open(), b = open();
    sim_->postNotice(a.substr(14), 99, "x=1\r\n");
    sim_->postNotice("", 33, "wait_time=1500\r\n");
    RawReply r = wait(a, "&notice=camera_operation");
    EXPECT_EQ(r.intHeader("tessaline-notice"), 99);
    EXPECT_EQ(r.body, "x=1\r\n");
    EXPECT_EQ(wait(a).value("wait_time"), "1500");
    EXPECT_EQ(wait(b).value("wait_time"), "1500");
}

TEST_F(NoticeTest, EverySessionGetsTheNotice) {
    std::string a = open(), b = open();
    sim_->setInput(2, 1);
    EXPECT_EQ(wait(a).body, "i2=1\r\n");
    EXPECT_EQ(wait(b).body, "i2=1\r\n");
}

TEST_F(NoticeTest, MaskedContactsAreLeftOutOfNotice52) {
    std::string conn = open();
    RawReply r = command("ExternalIOStatus", conn, "&imask=001&omask=00");
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(r.value("i3"), "0");
    sim_->setInput(3, 1);
    sim_->setInput(4, 1);
    EXPECT_EQ(wait(conn).body, "i4=1\r\n");
    EXPECT_EQ(command("ExternalIOStatus", conn, "&imask=2").intHeader("tessaline-status"), 402);
    EXPECT_EQ(command("ExternalIOStatus", conn, "&omask=000000000").intHeader("tessaline-status"),
              403);
}

TEST_F(NoticeTest, CameraSwitchSends43WithInfoThen44) {
    std::string conn = open();
    command("GetCameraControl", conn);
    EXPECT_EQ(wait(conn).intHeader("tessaline-notice"), 31);
    EXPECT_EQ(command("SelectCamera", conn, "&camera_id=2").intHeader("tessaline-status"), 0);
    RawReply r = wait(conn);
    EXPECT_EQ(r.intHeader("tessaline-notice"), 43);
    EXPECT_EQ(r.value("camera_id"), "2");
    EXPECT_EQ(r.value("camera_type"), "QC-30H");
    EXPECT_EQ(r.value("rb_gain"), "512-512");
    r = wait(conn);
    EXPECT_EQ(r.intHeader("tessaline-notice"), 44);
    EXPECT_EQ(sim_->currentCamera(), 2);
    EXPECT_EQ(command("SelectCamera", conn, "&camera_id=5").intHeader("tessaline-status"), 302);
    EXPECT_EQ(command("SelectCamera", conn, "&camera_id=9").intHeader("tessaline-status"), 403);
}

TEST_F(NoticeTest, MovesPowerAndServerCloseReachTheSession) {
    std::string conn = open();
    sim_->moveCamera(1, 100, -200, 3000);
    RawReply r = wait(conn);
    EXPECT_EQ(r.intHeader("tessaline-notice"), 41);
    EXPECT_EQ(r.body,
              "camera_id=1\r\npan=100\r\ntilt=-200\r\nzoom=3000\r\nback_light=OFF\r\n"
              "focus_mode=auto\r\nfocus_value=500\r\n");
    sim_->moveCamera(2, 1, 1, 1);  // not the current camera: no notice
    sim_->setCameraPower(1, false);
    EXPECT_EQ(wait(conn).intHeader("tessaline-notice"), 22);
    EXPECT_EQ(command("GetCameraInfo", conn).value("camera_type"), "(unknown)");
    sim_->setCameraPower(1, true);
    EXPECT_EQ(wait(conn).intHeader("tessaline-notice"), 21);
    sim_->closeSession(conn.substr(14));
    EXPECT_EQ(command("GetCameraControl", conn).intHeader("tessaline-status"), 501);
    EXPECT_EQ(wait(conn).intHeader("tessaline-notice"), 23);
    EXPECT_EQ(wait(conn).intHeader("tessaline-status"), 501);
    EXPECT_TRUE(sim_->sessions().empty());
}

TEST_F(NoticeTest, AClosedSessionWaitingForOtherKindsEndsAtOnce) {
    std::string conn = open();
    sim_->closeSession(conn.substr(14));
    // Notice 23 is a server event; a wait for camera_control only cannot be told of the end.
    RawReply r = wait(conn, "&notice=camera_control", 50);
    EXPECT_EQ(r.intHeader("tessaline-status"), 501);
    EXPECT_TRUE(sim_->sessions().empty());
}

TEST_F(NoticeTest, ASessionKeepsItsLatest256Notices) {
    std::string conn = open();
    for (int i = 0; i < 300; ++i) {
        sim_->postNotice(conn.substr(14), 99, "n=" + std::to_string(i) + "\r\n");
    }
    EXPECT_EQ(sim_->session(conn.substr(14))->queuedNotices, 256u);
    EXPECT_EQ(wait(conn).body, "n=44\r\n");
}

TEST_F(NoticeTest, StopEndsAWaitingPoll) {
    std::string conn = open();
    RawReply r;
    std::thread waiter([&] { r = get(kPrefix + "GetNotice?timeout=3000&" + conn); });
    ASSERT_TRUE(sim_->waitForRequests(2, 2000));
    sim_->stop();
    waiter.join();
    EXPECT_TRUE(!r.ok || r.intHeader("tessaline-status") == 501);
}

}  // namespace
}  // namespace tespview::simulator::test
