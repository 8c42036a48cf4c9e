// Faults told to the server: what the client sees on the wire for each of them.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "tests/simulator/Fixture.h"

namespace tespview::simulator::test {
namespace {

const std::string kList = kPrefix + "GetCameraList";
const std::string kListBody =
    "camera_129=Camera 1\r\ncamera_130=Camera 2\r\ncamera_131=Camera 3\r\n";

bool decodes(const std::string& jpeg) {
    tjhandle h = tjInitDecompress();
    int w = 0, ht = 0, sub = 0, space = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    bool ok = tjDecompressHeader3(h, data, jpeg.size(), &w, &ht, &sub, &space) == 0;
    if (ok) {
        std::vector<unsigned char> rgb(static_cast<std::size_t>(w) * ht * 3);
        ok = tjDecompress2(h, data, jpeg.size(), rgb.data(), w, 0, ht, TJPF_RGB, 0) == 0;
    }
    tjDestroy(h);
    return ok;
}

TEST_F(SimulatorTest, ConnectionFaultsShowOnTheWire) {
    struct Case {
        Fault fault;
        bool headComplete;  // a whole header block arrives
        bool bodyComplete;
        bool reset;
        std::string headStart;
    };
    const Case cases[] = {
        {Fault::stall(50), false, false, false, ""},
        {Fault::act(FaultAction::CloseBeforeReply), false, false, false, ""},
        {Fault::act(FaultAction::ResetBeforeReply), false, false, true, ""},
        {Fault::act(FaultAction::CloseMidHeader), false, false, false, "HTTP/1.1 200 OK\r\n"},
        {Fault::act(FaultAction::ResetMidHeader), false, false, true, ""},
        {Fault::act(FaultAction::CutMidBody), true, false, false, "HTTP/1.1 200 OK\r\n"},
        {Fault::act(FaultAction::ResetMidBody), true, false, true, "HTTP/1.1 200 OK\r\n"},
        {Fault::wrongLength(10), true, false, false, "HTTP/1.1 200 OK\r\n"},
        {Fault::act(FaultAction::NoContentLength), true, true, false, "HTTP/1.1 200 OK\r\n"},
    };
    for (const Case& k : cases) {
        sim_->addFault(k.fault);
        RawClient c;
        ASSERT_TRUE(c.connect(sim_->port()));
        RawReply r = c.get(kList);
        std::string what = std::to_string(static_cast<int>(k.fault.action));
        EXPECT_EQ(r.ok, k.headComplete) << what;
        EXPECT_EQ(r.head.compare(0, k.headStart.size(), k.headStart), 0) << what << r.head;
        if (k.headComplete) {
            EXPECT_EQ(r.bodyComplete, k.bodyComplete) << what;
        }
        EXPECT_TRUE(c.closedByPeer()) << what;
        if (k.reset) {
            EXPECT_TRUE(c.sawReset()) << what;
        } else if (!k.bodyComplete) {
            EXPECT_FALSE(c.sawReset()) << what;
        }
        EXPECT_EQ(sim_->pendingFaults(), 0u) << what;
    }
    // The server answers normally again.
    EXPECT_EQ(get(kList).body, kListBody);
}

TEST_F(SimulatorTest, ShortContentLengthLeavesBytesForTheNextRead) {
    sim_->addFault(Fault::wrongLength(-5));
    RawClient c;
    ASSERT_TRUE(c.connect(sim_->port()));
    RawReply r = c.get(kList);
    EXPECT_EQ(r.intHeader("content-length"), static_cast<int>(kListBody.size()) - 5);
    EXPECT_EQ(r.body, kListBody.substr(0, kListBody.size() - 5));
    ASSERT_TRUE(c.send("GET " + kList + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    RawReply next = c.read();
    EXPECT_EQ(next.head.substr(0, 5), "a 3\r\n");  // the rest of the first body comes first
}

TEST_F(SimulatorTest, MalformedReplyLines) {
    sim_->addFault(Fault::act(FaultAction::MalformedStatusLine));
    EXPECT_EQ(get(kList).head.substr(0, 9), "HTPP/1.1 ");
    sim_->addFault(Fault::act(FaultAction::MalformedHeader));
    RawReply r = get(kList);
    ASSERT_TRUE(r.ok);
    ASSERT_NE(r.header("x-filler"), nullptr);
    EXPECT_GT(r.header("x-filler")->size(), 4096u);
    EXPECT_EQ(r.body, kListBody);
}

TEST_F(SimulatorTest, StatusOverridesDoNotRunTheCommand) {
    std::string conn = open();
    sim_->addFault(Fault::status(403, "GetCameraControl"));
    RawReply r = command("GetCameraControl", conn);
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(sim_->controlHolder().empty());
    sim_->addFault(Fault::result(301, "GetCameraControl"));
    r = command("GetCameraControl", conn);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.intHeader("tessaline-status"), 301);
    EXPECT_TRUE(sim_->controlHolder().empty());
    command("GetCameraControl", conn);
    EXPECT_EQ(sim_->controlHolder(), conn.substr(14));
}

TEST_F(SimulatorTest, FaultsMatchTheirCommandAndCount) {
    std::string conn = open();
    Fault f = Fault::replaceBody("a=1", "GetCameraInfo");
    f.count = 2;
    sim_->addFault(f);
    EXPECT_EQ(get(kList).body, kListBody);  // another command is untouched
    EXPECT_EQ(command("GetCameraInfo", conn).body, "a=1");
    EXPECT_EQ(command("GetCameraInfo", conn).body, "a=1");
    EXPECT_EQ(command("GetCameraInfo", conn).value("camera_id"), "1");
    sim_->addFault(Fault::delay(30));
    EXPECT_EQ(get(kList).body, kListBody);
    Fault always = Fault::result(500);
    always.count = -1;
    sim_->addFault(always);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(get(kList).intHeader("tessaline-status"), 500);
    }
    sim_->clearFaults();
    EXPECT_EQ(get(kList).intHeader("tessaline-status"), 0);
}

TEST_F(SimulatorTest, HeaderOverrides) {
    std::string conn = open();
    Fault f = Fault::replaceBody("no picture\r\n", "GetPanoramaImage");
    f.contentType = "text/plain";
    f.extraHeaders = {"content-length: 99"};
    sim_->addFault(f);
    RawReply r = command("GetPanoramaImage", conn, "&camera_id=1");
    EXPECT_EQ(*r.header("content-type"), "text/plain");
    EXPECT_EQ(r.body, "no picture\r\n");
    int lengths = 0;
    for (const auto& h : r.headers) {
        lengths += h.first == "content-length";
    }
    EXPECT_EQ(lengths, 2);
    sim_->addFault(Fault::result(-1));
    r = get(kList);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("tessaline-status"), nullptr);
}

TEST_F(SimulatorTest, DamagedPictures) {
    std::string conn = open();
    auto fetch = [&](JpegDamage d) {
        sim_->addFault(Fault::badJpeg(d));
        return command("GetLiveImage", conn).body;
    };
    std::string noEnd = fetch(JpegDamage::NoEndMarker);
    EXPECT_NE(noEnd.substr(noEnd.size() - 2), "\xff\xd9");
    EXPECT_FALSE(decodes(fetch(JpegDamage::CorruptData)));
    std::string plain = fetch(JpegDamage::NoInfoSegment);
    EXPECT_EQ(plain.find("QX"), std::string::npos);
    EXPECT_TRUE(decodes(plain));
    std::string wrong = fetch(JpegDamage::WrongInfoSize);
    EXPECT_EQ(wrong.substr(6, 2), "QX");
    EXPECT_EQ((static_cast<unsigned char>(wrong[36]) << 8) | static_cast<unsigned char>(wrong[37]),
              336);
    EXPECT_TRUE(decodes(wrong));
    EXPECT_FALSE(decodes(fetch(JpegDamage::NotJpeg)));
    // A replaced body that is too short for a segment is left as it is.
    Fault shortBody = Fault::badJpeg(JpegDamage::WrongInfoSize);
    shortBody.body = "xy";
    sim_->addFault(shortBody);
    EXPECT_EQ(command("GetLiveImage", conn).body, "xy");
    // Text replies are not touched by a picture fault.
    sim_->addFault(Fault::badJpeg(JpegDamage::NotJpeg, ""));
    EXPECT_EQ(get(kList).body, kListBody);
}

}  // namespace
}  // namespace tespview::simulator::test
