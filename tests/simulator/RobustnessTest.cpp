// Connection limits, idle connections, stop with work in progress, concurrent clients.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Puts a running simulator under strain through raw sockets: connection limits, a stop with a
// request pending, a port clash, random bytes and parallel clients. LimitTest tightens two options
// of the base fixture so that its tests can reach the limits, while the other tests use
// SimulatorTest as it is. Several tests finish with an ordinary request or a look at the
// simulator's state, which shows that it still serves correctly afterwards.
class LimitTest : public SimulatorTest {
  protected:
    SimulatorOptions makeOptions() override {
        SimulatorOptions o = SimulatorTest::makeOptions();
        o.idleTimeoutMs = 100;
        o.maxConnections = 2;
        return o;
    }
};

TEST_F(LimitTest, IdleConnectionsAreClosed) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    EXPECT_TRUE(c.get(kPrefix + "GetCameraList").ok);
    // Thirty times the idle limit of 100 ms, so a loaded machine does not fail the test.
    EXPECT_TRUE(c.closedByPeer(3000));
}

TEST_F(LimitTest, ConnectionsBeyondTheLimitAreClosedAtOnce) {
    RawClient a, b, c;
    ASSERT_TRUE(a.connect(sim_->port()));
    ASSERT_TRUE(b.connect(sim_->port()));
    ASSERT_TRUE(a.get(kPrefix + "GetCameraList").ok);  // both are being served
    ASSERT_TRUE(b.get(kPrefix + "GetCameraList").ok);
    // The connect itself may succeed beyond the limit, because the kernel completes the handshake
    // before the server accepts; the refusal shows only in the failed request.
    ASSERT_TRUE(c.connect(sim_->port()));
    EXPECT_FALSE(c.get(kPrefix + "GetCameraList").ok);
}

TEST_F(SimulatorTest, StopReturnsWithStalledAndIdleConnections) {
    RawClient idle, stalled;
    ASSERT_TRUE(idle.connect(sim_->port()));
    ASSERT_TRUE(stalled.connect(sim_->port()));
    sim_->addFault(Fault::stall(-1));
    ASSERT_TRUE(stalled.send("GET /-pnhttp-01-/GetCameraList HTTP/1.1\r\nHost: x\r\n\r\n"));
    // Without this wait, stop() could run before the request arrives, and no work would be in
    // progress.
    ASSERT_TRUE(sim_->waitForRequests(1, 2000));
    sim_->stop();
    EXPECT_TRUE(idle.closedByPeer());
    EXPECT_TRUE(stalled.closedByPeer());
    // It can be started again, on another ephemeral port.
    ASSERT_EQ(sim_->start(), 0);
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=1").value("camera_id"), "1");
}

TEST_F(SimulatorTest, BindAddressesAndPortsInUse) {
    SimulatorOptions o;
    o.port = sim_->port();
    Simulator taken(o);
    EXPECT_EQ(taken.start(), -1);
    o.port = 0;
    o.bindAddress = "localhost";
    Simulator named(o);
    ASSERT_EQ(named.start(), 0);
    RawClient c;
    ASSERT_TRUE(c.connect(named.port()));
    EXPECT_TRUE(c.get(kPrefix + "GetProtocolVersion").ok);
}

TEST_F(SimulatorTest, GarbageRequestsGetAnAnswerOrAClose) {
    // The fixed seed repeats the same junk on each run, so a failing i can be replayed.
    std::mt19937 random(12345);
    const std::string alphabet = "GET /-pnhttp01?=&:\r\n HTTP/1.0x\x01\xff";
    for (int i = 0; i < 150; ++i) {
        std::string junk;
        int length = static_cast<int>(random() % 300);
        for (int k = 0; k < length; ++k) {
            // About one byte in four has any value from 0 to 255; the rest come from the alphabet,
            // so the junk partly resembles a request.
            junk += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                      : alphabet[random() % alphabet.size()];
        }
        RawClient c;
        ASSERT_TRUE(c.connect(sim_->port()));
        c.send(junk + "\r\n\r\n");
        RawReply r = c.read(2000);
        // The status counts only when a reply was read; a close without one passes too.
        EXPECT_TRUE(!r.ok || r.status >= 200) << i;
    }
    RawClient partial;
    ASSERT_TRUE(partial.connect(sim_->port()));
    partial.send("GET /-pnhttp-01-/GetCamera");  // never finished, then dropped
    partial.close();
    EXPECT_EQ(get(kPrefix + "GetCameraInfo?camera_id=2").value("camera_id"), "2");
}

TEST_F(SimulatorTest, ConcurrentClientsKeepConsistentState) {
    constexpr int kClients = 4;
    constexpr int kRounds = 25;
    std::atomic<int> pictures{0}, notices{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&] {
            RawClient c;
            // A client that cannot connect just leaves; its 25 missing pictures then fail the
            // exact count after the join.
            if (!c.connect(sim_->port())) {
                return;
            }
            std::string conn =
                "connection_id=" +
                c.get(kPrefix + "OpenCameraServer?image_size=160x120").value("connection_id");
            for (int i = 0; i < kRounds; ++i) {
                RawReply p = c.get(kPrefix + "GetLiveImage?" + conn);
                pictures += p.body.size() > 100 && p.body.compare(0, 2, "\xff\xd8") == 0;
                c.get(kPrefix + "GetCameraControl?" + conn);
                c.get(kPrefix + "ReleaseCameraControl?" + conn);
                RawReply n = c.get(kPrefix + "GetNotice?timeout=1&" + conn);
                notices += n.intHeader("tessaline-notice") > 0;
            }
            c.get(kPrefix + "CloseCameraServer?" + conn);
        });
    }
    for (int i = 0; i < 40; ++i) {
        sim_->setInput(1 + i % 8, i % 2);
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(pictures.load(), kClients * kRounds);
    // How many notices arrive depends on timing, so one is enough, while the pictures must number
    // exactly 4 * 25 = 100.
    EXPECT_GT(notices.load(), 0);
    EXPECT_TRUE(sim_->sessions().empty());
    EXPECT_TRUE(sim_->controlHolder().empty());
    EXPECT_TRUE(sim_->controlQueue().empty());
}

}  // namespace
}  // namespace tespview::simulator::test
