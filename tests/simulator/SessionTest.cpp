// Opening, prioritising and closing sessions; exact reply form; refusals.
#include <gtest/gtest.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

// Checks the session commands over HTTP, from the exact bytes of an open reply to the refusals.
// The protocol's own result travels in the tessaline-status header, apart from the HTTP status,
// which reports unknown paths. The connection_id from an open ties later commands to that session,
// and several tests compare the reply with the simulator's own record, so a reply that claims
// success without any effect is caught.
TEST_F(SimulatorTest, OpenReplyHasExactHeadersAndConnectionLine) {
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    ASSERT_TRUE(
        c.send("GET /-pnhttp-01-/OpenCameraServer HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
    RawReply r = c.read();
    ASSERT_TRUE(r.ok);
    std::string id = r.value("connection_id");
    // The size fixes the content-length expected below: 14 characters of "connection_id=", 8 of id
    // and 2 of line end make 24.
    ASSERT_EQ(id.size(), 8u);
    EXPECT_EQ(r.head,
              "HTTP/1.0 200 OK\r\ntessaline-status: 0\r\ncontent-type: text/plain\r\n"
              "content-length: 24\r\nconnection: keep-alive\r\n");
    EXPECT_EQ(r.body, "connection_id=" + id + "\r\n");
    ASSERT_TRUE(sim_->session(id));
    // These are the defaults of an open without parameters.
    EXPECT_EQ(sim_->session(id)->imageWidth, 320);
    EXPECT_FALSE(sim_->session(id)->noVideo);
    EXPECT_EQ(sim_->session(id)->priority, 1);
}

TEST_F(SimulatorTest, OpenParametersSetVideoAndPictureSize) {
    struct Case {
        std::string query;
        int status;
        bool noVideo;
        int width;
    };
    // A 402 marks a query that is malformed: an unknown name, a missing value or half a size. A
    // 403 marks a well-formed value that is refused, such as 800x600. The width of 0 in refused
    // rows is not compared.
    const Case cases[] = {
        {"?vc_host=null_host&image_size=320x240", 0, true, 320},
        {"?image_size=640x480", 0, false, 640},
        {"?image_size=160x120", 0, false, 160},
        {"?image_size=800x600", 403, false, 0},
        {"?image_size=640", 402, false, 0},
        {"?vc_host=camera", 403, false, 0},
        {"?colour=red", 402, false, 0},
        {"?vc_host", 402, false, 0},
    };
    for (const Case& k : cases) {
        RawReply r = get(kPrefix + "OpenCameraServer" + k.query);
        ASSERT_TRUE(r.ok) << k.query;
        EXPECT_EQ(r.intHeader("tessaline-status"), k.status) << k.query;
        if (k.status == 0) {
            auto s = sim_->session(r.value("connection_id"));
            ASSERT_TRUE(s) << k.query;
            EXPECT_EQ(s->noVideo, k.noVideo) << k.query;
            EXPECT_EQ(s->imageWidth, k.width) << k.query;
        } else {
            EXPECT_TRUE(r.value("connection_id").empty()) << k.query;
        }
    }
}

TEST_F(SimulatorTest, PriorityGrantsRefusesAndDetectsConflict) {
    std::string a = open();
    std::string b = open();
    RawReply r = command("Priority", a, "&priority=9");
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_EQ(r.body, "priority=9\r\n");
    // The value 9 is already held by the first session, hence the conflict; the 3 requested
    // further down is granted.
    EXPECT_EQ(command("Priority", b, "&priority=9").intHeader("tessaline-status"), 408);
    // Numbers just outside the range, 10 and -1, get 403, while text or no value at all gets 402.
    EXPECT_EQ(command("Priority", b, "&priority=10").intHeader("tessaline-status"), 403);
    EXPECT_EQ(command("Priority", b, "&priority=-1").intHeader("tessaline-status"), 403);
    EXPECT_EQ(command("Priority", b, "&priority=x").intHeader("tessaline-status"), 402);
    EXPECT_EQ(command("Priority", b).intHeader("tessaline-status"), 402);
    EXPECT_EQ(command("Priority", b, "&priority=3").body, "priority=3\r\n");
    // open() returns the whole "connection_id=..." text; skipping its 14 characters leaves the
    // bare id.
    EXPECT_EQ(sim_->session(b.substr(14))->priority, 3);
    EXPECT_EQ(
        get(kPrefix + "Priority?connection_id=00000000&priority=1").intHeader("tessaline-status"),
        501);
}

TEST_F(SimulatorTest, CloseEndsTheSessionAndLaterCommandsGet501) {
    std::string a = open();
    RawReply r = command("CloseCameraServer", a);
    EXPECT_EQ(r.intHeader("tessaline-status"), 0);
    EXPECT_GT(r.intHeader("content-length"), 0);
    EXPECT_TRUE(sim_->sessions().empty());
    EXPECT_EQ(command("CloseCameraServer", a).intHeader("tessaline-status"), 501);
    EXPECT_EQ(command("GetCameraControl", a).intHeader("tessaline-status"), 501);
    // A command without any id is answered like one with a closed id.
    EXPECT_EQ(get(kPrefix + "GetCameraControl").intHeader("tessaline-status"), 501);
}

TEST_F(SimulatorTest, ServerRefusalsForAccessAndClientCount) {
    sim_->setAccess(ServerAccess::RestrictedHost);
    EXPECT_EQ(get(kPrefix + "OpenCameraServer").intHeader("tessaline-status"), 504);
    sim_->setAccess(ServerAccess::OutOfServiceHours);
    EXPECT_EQ(get(kPrefix + "OpenCameraServer").intHeader("tessaline-status"), 507);
    sim_->setAccess(ServerAccess::ServiceHoursOver);
    EXPECT_EQ(get(kPrefix + "OpenCameraServer").intHeader("tessaline-status"), 508);
    // Access must be open again first, or the loop below would be refused with 508 and never fill
    // the client limit.
    sim_->setAccess(ServerAccess::Open);
    for (int i = 0; i < sim_->options().maxClients; ++i) {
        open();
    }
    EXPECT_EQ(get(kPrefix + "OpenCameraServer").intHeader("tessaline-status"), 503);
}

TEST_F(SimulatorTest, UnknownPathsGetHttp404) {
    for (const char* path : {"/index.html", "/-pnhttp-01-/NoSuchCommand", "/-pnhttp-01-/a/b"}) {
        RawReply r = get(path);
        EXPECT_EQ(r.status, 404) << path;
        // The missing header shows that the refusal is plain HTTP and not a protocol result.
        EXPECT_EQ(r.header("tessaline-status"), nullptr) << path;
    }
}

}  // namespace
}  // namespace tespview::simulator::test
