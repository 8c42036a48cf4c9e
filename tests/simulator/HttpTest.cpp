// The HTTP layer: versions, persistence, bounded and malformed requests, authentication.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

const std::string kList = "/-pnhttp-01-/GetCameraList";

TEST_F(SimulatorTest, PersistenceFollowsVersionAndConnectionHeader) {
    struct Case {
        std::string request;
        bool kept;
        std::string verdict;  // the reply's connection header, empty when none
    };
    const Case cases[] = {
        {"GET " + kList + " HTTP/1.1\r\nHost: h:1\r\n\r\n", true, ""},
        {"GET " + kList + " HTTP/1.1\r\nHost: h:1\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET " + kList + " HTTP/1.0\r\n\r\n", false, "close"},
        {"GET " + kList + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, "keep-alive"},
        {"GET " + kList + " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", true, "keep-alive"},
    };
    for (const Case& k : cases) {
        RawClient c;
        ASSERT_TRUE(c.connect(sim_->port()));
        ASSERT_TRUE(c.send(k.request));
        RawReply r = c.read();
        ASSERT_TRUE(r.ok) << k.request;
        EXPECT_EQ(r.head.substr(0, 8), k.request.substr(k.request.find("HTTP/"), 8));
        const std::string* verdict = r.header("connection");
        EXPECT_EQ(verdict ? *verdict : std::string(), k.verdict) << k.request;
        if (k.kept) {
            ASSERT_TRUE(c.send(k.request)) << k.request;
            EXPECT_TRUE(c.read().ok) << k.request;
        } else {
            EXPECT_TRUE(c.closedByPeer()) << k.request;
        }
    }
}

TEST_F(SimulatorTest, PipelinedRequestsOnOneConnectionAreAnsweredInOrder) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    std::string req = "GET /-pnhttp-01-/GetCameraInfo?camera_id=%d HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string both;
    for (int id : {2, 3}) {
        std::string r = req;
        r.replace(r.find("%d"), 2, std::to_string(id));
        both += r;
    }
    ASSERT_TRUE(c.send(both));
    EXPECT_EQ(c.read().value("camera_id"), "2");
    EXPECT_EQ(c.read().value("camera_id"), "3");
}

TEST_F(SimulatorTest, ProxiedAbsoluteTargetReachesTheCommand) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    ASSERT_TRUE(c.send("GET http://127.0.0.1:" + std::to_string(sim_->port()) + kList +
                       " HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"));
    RawReply r = c.read();
    EXPECT_EQ(r.value("camera_129"), "Camera 1");
    ASSERT_EQ(sim_->requests().size(), 1u);
    EXPECT_EQ(sim_->requests()[0].target, kList);
    EXPECT_EQ(sim_->requests()[0].command, "GetCameraList");
}

TEST_F(SimulatorTest, MalformedAndOversizedRequestsAreRefusedAndClosed) {
    struct Case {
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"GARBAGE\r\n\r\n", 400},
        {"GET /x HTTP/2.0\r\n\r\n", 400},
        {"GET " + kList + " HTTP/1.1\r\n\r\n", 400},  // 1.1 without Host
        {"GET " + kList + " HTTP/1.0\r\nNo colon here\r\n\r\n", 400},
        {"DELETE " + kList + " HTTP/1.0\r\n\r\n", 405},
        {"GET /" + std::string(20000, 'a') + " HTTP/1.0\r\n\r\n", 431},
    };
    for (const Case& k : cases) {
        RawClient c;
        ASSERT_TRUE(c.connect(sim_->port()));
        c.send(k.request);
        RawReply r = c.read();
        EXPECT_EQ(r.status, k.status) << k.request.substr(0, 40);
        EXPECT_TRUE(c.closedByPeer()) << k.request.substr(0, 40);
    }
}

TEST_F(SimulatorTest, PostBodyIsSkippedAndTheConnectionStaysUsable) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    ASSERT_TRUE(c.send("POST " + kList + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"));
    EXPECT_EQ(c.read().value("camera_130"), "Camera 2");
    EXPECT_EQ(c.get(kList).value("camera_131"), "Camera 3");
}

class AuthTest : public SimulatorTest {
  protected:
    SimulatorOptions makeOptions() override {
        SimulatorOptions o = SimulatorTest::makeOptions();
        o.user = "viewer";
        o.password = "s3cret";
        return o;
    }
};

TEST_F(AuthTest, BasicCredentialsAreChecked) {
    struct Case {
        std::string header;
        int status;
    };
    const Case cases[] = {
        {"", 401},
        {"Authorization: Basic dmlld2VyOnMzY3JldA==\r\n", 200},  // viewer:s3cret
        {"Authorization: Basic dmlld2VyOndyb25n\r\n", 401},      // viewer:wrong
        {"Authorization: Basic !!!!\r\n", 401},
        {"Authorization: Digest dmlld2VyOnMzY3JldA==\r\n", 401},
    };
    for (const Case& k : cases) {
        RawClient c;
        ASSERT_TRUE(c.connect(sim_->port()));
        RawReply r = c.get(kPrefix + "OpenCameraServer", k.header);
        EXPECT_EQ(r.status, k.status) << k.header;
        if (k.status == 401) {
            EXPECT_NE(r.header("www-authenticate"), nullptr);
            EXPECT_GT(r.intHeader("content-length"), 0);
            EXPECT_EQ(r.header("tessaline-status"), nullptr);
        } else {
            EXPECT_FALSE(r.value("connection_id").empty());
        }
    }
    EXPECT_EQ(sim_->sessions().size(), 1u);
}

}  // namespace
}  // namespace tespview::simulator::test
