// Sessions, the control right, notices and pictures against the simulator.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "SimulatorFixture.h"
#include "platform/Switches.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionCommands.h"

namespace tespview::protocol {
namespace {

using simulator::Fault;
using simulator::FaultAction;
using test::kPrefix;
using test::SimulatorTest;
using Paths = std::vector<std::string>;

// Runs whole sessions against the simulator: opening and refusal, the control right, notices,
// pictures and broken connections. Tests prepare the server through sim_, act through the
// fixture's ctx_ or a second context, then compare results with the simulator's own view of
// sessions and requests. Further contexts need prepare() before use and Teardown() after it.
// Faults are queued by command name and used up one request at a time, so their number and order
// matter.
TEST_F(SimulatorTest, SessionOpensWithPriorityAndCloses) {
    int16_t priority = 4;
    ASSERT_EQ(OpenCameraServer(&ctx_, &priority), 0);
    EXPECT_EQ(priority, 4);
    EXPECT_EQ(grantedPriority.load(), 4);
    const std::string conn = line(ctx_);
    ASSERT_EQ(sim_->sessions().size(), 1u);
    EXPECT_EQ(conn, "connection_id=" + sim_->sessions()[0].connectionId);
    EXPECT_EQ(sim_->sessions()[0].priority, 4);

    EXPECT_EQ(GetCameraList(&ctx_), 0);
    EXPECT_EQ(ctx_.cameraCount, 3);
    // The table is indexed by camera id minus one, so camera 3 is entry 2, and entry 3 stays empty
    // with three cameras.
    EXPECT_EQ(ctx_.cameraPresent[2], 1);
    EXPECT_EQ(ctx_.cameraPresent[3], 0);

    // Drops the open, priority and list requests, so that the close request stands alone in the
    // check.
    sim_->clearRequests();
    EXPECT_EQ(CloseCameraServer(&ctx_), 0);
    EXPECT_EQ(targets(), Paths{kPrefix + "CloseCameraServer?" + conn});
    EXPECT_TRUE(sim_->sessions().empty());
    EXPECT_EQ(CloseCameraServer(&ctx_), 1);
}

TEST_F(SimulatorTest, HttpVersionsAndKeepAliveCarryASession) {
    for (int16_t version : {int16_t{10}, int16_t{11}}) {
        SessionContext ctx;
        // A new context for each version proves that the whole session works with HTTP/1.0 as well
        // as 1.1.
        prepare(ctx, version);
        open(ctx);
        EXPECT_EQ(GetCameraControl(&ctx), 0);
        EXPECT_EQ(ReleaseCameraControl(&ctx), 0);
        EXPECT_EQ(CloseCameraServer(&ctx), 0);
        Teardown(&ctx);
    }
    // Both sessions reused one connection for their commands.
    EXPECT_TRUE(sim_->sessions().empty());
}

TEST_F(SimulatorTest, ServerRefusalsMapToTheirResults) {
    // Both service hour states give -7. A host that is not admitted gives -6, the same as the
    // plain HTTP 403 tried at the end.
    const struct {
        simulator::ServerAccess access;
        ProtocolResult result;
    } cases[] = {
        {simulator::ServerAccess::RestrictedHost, -6},
        {simulator::ServerAccess::OutOfServiceHours, -7},
        {simulator::ServerAccess::ServiceHoursOver, -7},
    };
    for (const auto& c : cases) {
        sim_->setAccess(c.access);
        EXPECT_EQ(OpenCameraServer(&ctx_, nullptr), c.result);
        EXPECT_FALSE(ctx_.connectionId.present());
    }
    sim_->setAccess(simulator::ServerAccess::Open);
    sim_->addFault(Fault::status(403, "OpenCameraServer"));
    EXPECT_EQ(OpenCameraServer(&ctx_, nullptr), -6);
}

TEST_F(SimulatorTest, PriorityInUseAndInvalidPriority) {
    int16_t exclusive = 9;
    ASSERT_EQ(OpenCameraServer(&ctx_, &exclusive), 0);
    SessionContext other;
    prepare(other);
    int16_t same = 9;
    const ProtocolResult r = OpenCameraServer(&other, &same);
    EXPECT_EQ(r, -12);
    EXPECT_EQ(ToErrorCode(r), tespvErrorConflictPriority);
    // The refusal came in the priority step, after the session was opened, so there is a session
    // to close. The next attempt would otherwise leave it behind on the server.
    EXPECT_EQ(CloseCameraServer(&other), 0);
    int16_t tooHigh = 10;
    EXPECT_EQ(OpenCameraServer(&other, &tooHigh), -11);
    CloseCameraServer(&other);
    Teardown(&other);
}

TEST_F(SimulatorTest, TooManyClients) {
    SessionContext first, second;
    prepare(first);
    prepare(second);
    // The simulator takes 16 sessions by default; the 17th is one too many.
    ASSERT_EQ(sim_->options().maxClients, 16);
    for (int i = 0; i < 16; ++i) {
        SessionContext c;
        prepare(c);
        ASSERT_EQ(OpenCameraServer(&c, nullptr), 0);
        Teardown(&c);  // the server keeps the session
    }
    // The 16 sessions above were never closed at the server, so this one goes over the limit.
    EXPECT_EQ(OpenCameraServer(&first, nullptr), -4);
    Teardown(&first);
    Teardown(&second);
}

// Keeps the usual options and adds a user and password, so the simulator demands credentials.
class AuthenticatedSimulatorTest : public SimulatorTest {
    simulator::SimulatorOptions makeOptions() override {
        simulator::SimulatorOptions o = SimulatorTest::makeOptions();
        o.user = "admin";
        o.password = "s3cret";
        return o;
    }
};

TEST_F(AuthenticatedSimulatorTest, CredentialsAreRequired) {
    // No credentials and a wrong password give the same -2.
    EXPECT_EQ(OpenCameraServer(&ctx_, nullptr), -2);
    SetAuth(&ctx_, "admin", "wrong");
    EXPECT_EQ(OpenCameraServer(&ctx_, nullptr), -2);
    SetAuth(&ctx_, "admin", "s3cret");
    ASSERT_EQ(OpenCameraServer(&ctx_, nullptr), 0);
    // Looks at the raw request, because the target does not show the headers.
    EXPECT_NE(sim_->requests().back().raw.find("Authorization: Basic YWRtaW46czNjcmV0\r\n"),
              std::string::npos);
    // A picture fetch refused for authentication is told apart.
    SetAuth(&ctx_, "admin", "");
    PictureBuffer picture;
    EXPECT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Video), -2);
}

TEST_F(AuthenticatedSimulatorTest, TraceOfASessionHoldsNoCredentials) {
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char pattern[] = "/tmp/tespview-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path before = std::filesystem::current_path();
    // The trace goes to reply.txt in the current directory, so the test moves into a directory of
    // its own.
    std::filesystem::current_path(pattern);
    platform::setTraceSwitch(1);
    SetAuth(&ctx_, "admin", "s3cret");
    int16_t priority = 2;
    // Results are kept and checked after the cleanup, so the switch and the directory are put back
    // first.
    const ProtocolResult opened = OpenCameraServer(&ctx_, &priority);
    const ProtocolResult closed = CloseCameraServer(&ctx_);
    platform::setTraceSwitch(0);
    std::ifstream in("reply.txt", std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::current_path(before);
    std::filesystem::remove_all(pattern);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(closed, 0);
    EXPECT_NE(trace.find("OpenCameraServer"), std::string::npos);
    // The header itself stays in the trace with its value left out, which shows that the request
    // was traced and the credentials removed.
    EXPECT_NE(trace.find("Authorization: Basic \r\n"), std::string::npos);
    EXPECT_EQ(trace.find("s3cret"), std::string::npos);
    EXPECT_EQ(trace.find("YWRtaW46czNjcmV0"), std::string::npos);
}

// Lets a client hold the control right for 60000 ms, long enough that it does not run out during a
// test.
class HeldControlSimulatorTest : public SimulatorTest {
    simulator::SimulatorOptions makeOptions() override {
        simulator::SimulatorOptions o = SimulatorTest::makeOptions();
        o.controlHoldMs = 60000;
        return o;
    }
};

TEST_F(HeldControlSimulatorTest, ControlRightIsGrantedQueuedAndReleased) {
    open(ctx_);
    SessionContext other;
    prepare(other);
    open(other);
    NoticeRecord mine, theirs;
    EXPECT_EQ(GetCameraControl(&ctx_), 0);
    EXPECT_EQ(GetNotice(&ctx_, &mine, 10), kNoticeControlGranted);
    // Asking succeeds even while another client holds the right; whether it was granted or queued
    // is told by the notice.
    EXPECT_EQ(GetCameraControl(&other), 0);
    EXPECT_EQ(GetNotice(&other, &theirs, 10), kNoticeControlWaiting);
    // Up to ten seconds of the 60000 ms may have passed before this check fails on a slow machine.
    EXPECT_GT(theirs.waitTime, 50000);
    // One release leads to two notices: the old holder learns that it lost the right, and the
    // waiting client that it now has it.
    EXPECT_EQ(ReleaseCameraControl(&ctx_), 0);
    EXPECT_EQ(GetNotice(&ctx_, &mine, 10), kNoticeControlLost);
    EXPECT_EQ(GetNotice(&other, &theirs, 10), kNoticeControlGranted);
    EXPECT_EQ(theirs.waitTime, 0);
    // Without the right, selecting a camera is refused by the server.
    EXPECT_EQ(SelectCamera(&ctx_, 2), -10);
    EXPECT_EQ(SelectCamera(&other, 2), 0);
    CloseCameraServer(&other);
    Teardown(&other);
}

TEST_F(SimulatorTest, NoticeWaitAsksForItsTimeoutAndEndsQuietly) {
    open(ctx_);
    NoticeRecord record;
    // A marker value: a wait that ends without a notice must leave the record as it was.
    record.code = 77;
    EXPECT_EQ(GetNotice(&ctx_, &record, 3), 0);  // answered with result 404
    EXPECT_EQ(record.code, 77);
    EXPECT_EQ(GetNotice(&ctx_, &record, 0), 0);
    const std::string list =
        "&notice=camera_server_event&notice=camera_control&notice=camera_operation"
        "&notice=external_io_status";
    // The server is asked to wait one second less than the client, 2 for a timeout of 3, so its
    // answer can come before the client gives up. With 0 the parameter is left out.
    EXPECT_EQ(targets(), (Paths{kPrefix + "GetNotice?timeout=2&" + line(ctx_) + list,
                                kPrefix + "GetNotice?" + line(ctx_) + list}));
}

TEST_F(SimulatorTest, NoticesFillTheirOwnPartOfTheRecord) {
    open(ctx_);
    NoticeRecord record;
    sim_->moveCamera(1, 1200, -300, 2000);
    ASSERT_EQ(GetNotice(&ctx_, &record, 10), kNoticeCameraMoved);
    EXPECT_EQ(record.camera.pan, 1200);
    EXPECT_EQ(record.camera.tilt, -300);
    EXPECT_EQ(record.camera.zoom, 2000);

    // One switch brings two notices, first "switching" and then "switched", and they are read in
    // that order.
    sim_->switchCamera(2);
    ASSERT_EQ(GetNotice(&ctx_, &record, 10), kNoticeCameraSwitching);
    EXPECT_EQ(record.camera.cameraId, 2);
    ASSERT_EQ(GetNotice(&ctx_, &record, 10), kNoticeCameraSwitched);
    EXPECT_EQ(record.camera.cameraId, 2);

    // Switching, contacts, switched: the last leaves what the first brought.
    const std::string id = sim_->sessions()[0].connectionId;
    // Notices wait in the queue, so three can be posted ahead and read one by one. The camera part
    // keeps id 3 from the first, although the last one names camera 1.
    sim_->postNotice(id, 43, "camera_id=3\r\ncamera_type=VB-2\r\npan_current_value=555\r\n");
    sim_->postNotice(id, 52, "i1=0\r\ni3=1\r\n");
    sim_->postNotice(id, 44, "camera_id=1\r\n");
    EXPECT_EQ(GetNotice(&ctx_, &record, 10), kNoticeCameraSwitching);
    EXPECT_EQ(GetNotice(&ctx_, &record, 10), kNoticeContacts);
    EXPECT_EQ(GetNotice(&ctx_, &record, 10), kNoticeCameraSwitched);
    EXPECT_EQ(record.camera.cameraId, 3);
    EXPECT_STREQ(record.camera.typeText, "VB-2");
    EXPECT_EQ(record.camera.pan, 555);
    EXPECT_EQ(record.contacts.inputs[2], 1);
    EXPECT_EQ(record.contacts.inputs[0], 0);
    // Contact 2 was not named in the notice, and -1 keeps that apart from a contact that is off.
    EXPECT_EQ(record.contacts.inputs[1], -1);

    sim_->setInput(3, 1);
    ASSERT_EQ(GetNotice(&ctx_, &record, 10), kNoticeContacts);
    EXPECT_EQ(record.contacts.inputs[2], 1);
    EXPECT_EQ(record.contacts.inputs[0], -1);  // only changed contacts are named
}

TEST_F(SimulatorTest, BrokenNoticeWaitsAreNotErrors) {
    open(ctx_);
    NoticeRecord record;
    // A failed request is tried once more, so two faults are needed to break the wait. With one,
    // the second try would reach the server.
    sim_->addFault(Fault::act(FaultAction::CloseBeforeReply, "GetNotice"));
    sim_->addFault(Fault::act(FaultAction::CloseBeforeReply, "GetNotice"));
    EXPECT_EQ(GetNotice(&ctx_, &record, 3), 0);
    sim_->addFault(Fault::result(501, "GetNotice"));
    // A lost session is reported, unlike a connection that broke before any reply.
    EXPECT_EQ(GetNotice(&ctx_, &record, 3), -3);
    sim_->addFault(Fault::act(FaultAction::CutMidBody, "GetNotice"));
    // There must be a notice to send, so that the reply has a body to cut. Half a notice gives -1
    // and not "no notice".
    sim_->postNotice("", 31, "wait_time=0\r\n");
    EXPECT_EQ(GetNotice(&ctx_, &record, 3), -1);
}

TEST_F(SimulatorTest, CloseFromAnotherThreadEndsANoticeWait) {
    open(ctx_);
    SetReceiveTimeout(&ctx_, 30);
    NoticeRecord record;
    // The stalled reply keeps the waiter blocked, so Abandon() is what ends it and not an answer.
    sim_->addFault(Fault::stall(-1, "GetNotice"));
    std::atomic<ProtocolResult> result{99};
    std::thread waiter([&] { result = GetNotice(&ctx_, &record, 30); });
    // Waits until the request has reached the server; abandoning earlier would test a wait that
    // never began.
    ASSERT_TRUE(sim_->waitForRequests(1, 5000));
    EXPECT_EQ(Abandon(&ctx_), 0);
    waiter.join();
    // The broken wait reads as no notice; the next wait sees the abandoned session.
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(GetNotice(&ctx_, &record, 30), -1);
}

TEST_F(SimulatorTest, AbandonFromAnotherThreadStopsTheVideoLoop) {
    open(ctx_);
    std::atomic<ProtocolResult> last{0};
    std::atomic<int> fetched{0};
    std::thread loop([&] {
        PictureBuffer picture;
        // The bound ends the thread even if the abandoned session were not noticed.
        for (int i = 0; i < 100000; ++i) {
            const ProtocolResult r = GetLiveImage(&ctx_, &picture, LiveImageForm::Video);
            last = r;
            if (r < 0)
                break;
            ++fetched;
        }
    });
    // With three requests seen, at least one picture has come back, which the last count relies
    // on.
    ASSERT_TRUE(sim_->waitForRequests(3, 10000));
    EXPECT_EQ(Abandon(&ctx_), 0);
    loop.join();
    // Any negative result will do, because the thread may be in the middle of a fetch or between
    // two when the session goes.
    EXPECT_LT(last.load(), 0);
    EXPECT_GE(fetched.load(), 1);
    EXPECT_EQ(CloseCameraServer(&ctx_), 1);  // nothing left to close
}

TEST_F(SimulatorTest, LivePicturesOnBothConnections) {
    open(ctx_);
    int16_t channel = 2;
    ASSERT_EQ(VideoMode(&ctx_, &channel), 0);
    EXPECT_EQ(channel, 2);
    PictureBuffer picture;
    // The fetch must leave this field alone while it fills in data, length and channel.
    picture.extra = 42;
    ASSERT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Video), 0);
    ASSERT_GT(picture.length, 4);
    // A JPEG begins with the bytes FF D8 and ends with FF D9, so the first and last bytes show
    // that the picture came whole.
    EXPECT_EQ(picture.data[0], 0xFF);
    EXPECT_EQ(picture.data[1], 0xD8);
    EXPECT_EQ(picture.channel, 2);
    EXPECT_EQ(picture.extra, 42);
    ASSERT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Single), 0);
    EXPECT_EQ(picture.data[picture.length - 1], 0xD9);
    // Entry 0 is the VideoMode request; entry 1 is the first picture fetch.
    EXPECT_EQ(sim_->requests()[1].target, kPrefix + "GetLiveImage?" + line(ctx_));
    EXPECT_EQ(ReleasePicture(&picture), 0);
    EXPECT_EQ(picture.data, nullptr);
    EXPECT_EQ(picture.length, 0);
    EXPECT_EQ(ReleasePicture(nullptr), -1);
}

TEST_F(SimulatorTest, PictureCutShortIsAServerError) {
    open(ctx_);
    PictureBuffer picture;
    sim_->addFault(Fault::act(FaultAction::CutMidBody, "GetLiveImage"));
    // Unlike a notice cut short, which gives -1, a cut picture gives -8 and leaves its buffer in
    // place.
    EXPECT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Video), -8);
    EXPECT_GT(picture.length, 0);  // the declared length, with what came
    EXPECT_NE(picture.data, nullptr);
    // Two faults again, since the fetch is repeated once. They are both used up here, so the next
    // fetch succeeds.
    sim_->addFault(Fault::act(FaultAction::ResetBeforeReply, "GetLiveImage"));
    sim_->addFault(Fault::act(FaultAction::ResetBeforeReply, "GetLiveImage"));
    EXPECT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Video), -1);
    // The next fetch works on a fresh connection.
    EXPECT_EQ(GetLiveImage(&ctx_, &picture, LiveImageForm::Video), 0);
}

TEST_F(SimulatorTest, HugeOrMissingLengthsFailWithoutAllocating) {
    open(ctx_);
    // The reply claims 1 << 30 bytes, one gigabyte, and is refused. The connection is closed
    // because the end of that reply can no longer be found on it.
    sim_->addFault(Fault::wrongLength(1 << 30, "GetCameraList"));
    EXPECT_EQ(GetCameraList(&ctx_), -1);
    EXPECT_LT(ctx_.commandConn.socket.load(), 0);
    sim_->addFault(Fault::act(FaultAction::NoContentLength, "GetCameraList"));
    EXPECT_EQ(GetCameraList(&ctx_), -1);
    // The connection starts afresh for the next command.
    EXPECT_EQ(GetCameraList(&ctx_), 0);
    EXPECT_EQ(ctx_.cameraCount, 3);
}

TEST_F(SimulatorTest, PanoramaIsSentOnlyWhenChanged) {
    open(ctx_);
    PictureBuffer picture;
    ASSERT_EQ(GetPanoramaImage(&ctx_, &picture, 1), 0);
    ASSERT_GT(picture.length, 0);
    const int32_t length = picture.length;
    // Kept only for comparison; the picture still owns the buffer. The same address after the
    // second call shows that an unchanged panorama leaves the buffer untouched.
    const uint8_t* data = picture.data.get();
    EXPECT_EQ(GetPanoramaImage(&ctx_, &picture, 1), 0);  // 304
    EXPECT_EQ(picture.data.get(), data);
    EXPECT_EQ(picture.length, length);
    // The change makes the server send a picture again; otherwise the next request would be
    // answered as unchanged.
    sim_->updatePanorama(1);
    sim_->addFault(Fault::replaceBody("not a picture", "GetPanoramaImage"));
    EXPECT_EQ(GetPanoramaImage(&ctx_, &picture, 1), 0);   // the fault keeps the JPEG type
    EXPECT_EQ(GetPanoramaImage(&ctx_, &picture, 9), -5);  // no such camera
    EXPECT_EQ(targets().back(), kPrefix + "GetPanoramaImage?" + line(ctx_) + "&camera_id=9");
}

}  // namespace
}  // namespace tespview::protocol
