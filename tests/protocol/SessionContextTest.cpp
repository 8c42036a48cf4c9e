// Opening, closing and abandoning a session, and preparing the context.
#include "protocol/SessionContext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptedPeer.h"
#include "protocol/SessionCommands.h"

namespace tespview::protocol {
namespace {

using test::CannedReply;
using test::ScriptedPeer;
using Paths = std::vector<std::string>;

// Drives the session functions against scripted peers, each attached to one of the context's three
// connections, with the replies queued before the call. OpenCameraServer and its priority step use
// the video connection; control and closing use the command connection. The connection line from
// the open reply is kept in the context and joins later requests until the session is closed or
// abandoned. The global grantedPriority outlives a context, so tests that check it set it first.
CannedReply textReply(const std::string& body, int serverStatus = 0) {
    CannedReply r;
    r.body = body;
    r.serverStatus = serverStatus;
    return r;
}

const char kOpenReply[] = "connection_id=4f2a9c\r\nimage_size=320x240\r\n";

TEST(OpenCameraServer, PathFollowsModeAndImageSize) {
    const struct {
        uint32_t mode;
        int32_t size;
        const char* path;
    } cases[] = {
        {0, 0, "/-pnhttp-01-/OpenCameraServer"},
        {kModeNoVideo, 2, "/-pnhttp-01-/OpenCameraServer?vc_host=null_host&image_size=320x240"},
        {kModeNoVideo, 0, "/-pnhttp-01-/OpenCameraServer?vc_host=null_host"},
        {0, 1, "/-pnhttp-01-/OpenCameraServer?image_size=160x120"},
        {0, 3, "/-pnhttp-01-/OpenCameraServer?image_size=640x480"},
    };
    // A fresh context and peer for each case keep an earlier path or image size from leaking into
    // the next.
    for (const auto& c : cases) {
        SessionContext ctx;
        ScriptedPeer video(ctx.videoConn);
        ctx.modeFlags = c.mode;
        SetImageSize(&ctx, c.size);
        video.reply(textReply(kOpenReply));
        // Priority 0 asks for none, so the open request is the only one sent.
        int16_t priority = 0;
        EXPECT_EQ(OpenCameraServer(&ctx, &priority), 0);
        EXPECT_EQ(video.paths(), Paths{c.path});
    }
}

TEST(OpenCameraServer, KeepsTheWholeConnectionLineForLaterCommands) {
    SessionContext ctx;
    ScriptedPeer video(ctx.videoConn);
    ScriptedPeer command(ctx.commandConn);
    // The extra first line shows that the connection line is found by its key and not by its
    // place.
    video.reply(textReply("other=1\r\nconnection_id=4f2a9c\r\nimage_size=320x240\r\n"));
    ASSERT_EQ(OpenCameraServer(&ctx, nullptr), 0);
    // The key stays part of the stored text, and later commands append it as it is.
    EXPECT_EQ(ctx.connectionId.get(), std::optional<std::string>("connection_id=4f2a9c"));
    command.reply(textReply("ok\r\n"));
    EXPECT_EQ(GetCameraControl(&ctx), 0);
    EXPECT_EQ(command.paths(), Paths{"/-pnhttp-01-/GetCameraControl?connection_id=4f2a9c"});
}

TEST(OpenCameraServer, FailuresLeaveNoSession) {
    // HTTP status and the server's own result are judged separately: HTTP 403 gives -6 and 401
    // gives -2, while the server results 503 and 507 give -4 and -7. A reply without a connection
    // line gives -1 even when both are good.
    const struct {
        CannedReply reply;
        ProtocolResult result;
    } cases[] = {
        {[] {
             CannedReply r = textReply(kOpenReply);
             r.status = 403;
             return r;
         }(),
         -6},
        {textReply(kOpenReply, 503), -4},
        {textReply(kOpenReply, 507), -7},
        {textReply("hello=1\r\n"), -1},
        {textReply(""), -1},
        {[] {
             CannedReply r = textReply("");
             r.status = 401;
             return r;
         }(),
         -2},
    };
    for (const auto& c : cases) {
        SessionContext ctx;
        ScriptedPeer video(ctx.videoConn);
        video.reply(c.reply);
        EXPECT_EQ(OpenCameraServer(&ctx, nullptr), c.result) << c.reply.text();
        EXPECT_FALSE(ctx.connectionId.present());
    }
}

TEST(OpenCameraServer, PriorityIsAskedForAndGranted) {
    grantedPriority = 0;
    SessionContext ctx;
    ScriptedPeer video(ctx.videoConn);
    video.reply(textReply(kOpenReply));
    // Both replies are written ahead on the same connection: the first answers the open request,
    // the second the Priority request that follows it.
    video.reply(textReply("priority=3\r\n"));
    int16_t priority = 5;
    EXPECT_EQ(OpenCameraServer(&ctx, &priority), 0);
    // The argument goes both ways: 5 was asked for, and the 3 that the server granted is written
    // back and stored in grantedPriority.
    EXPECT_EQ(priority, 3);
    EXPECT_EQ(grantedPriority.load(), 3);
    EXPECT_EQ(video.paths(), (Paths{"/-pnhttp-01-/OpenCameraServer",
                                    "/-pnhttp-01-/Priority?connection_id=4f2a9c&priority=5"}));
}

TEST(OpenCameraServer, PriorityRefusalsMapToPriorityErrors) {
    const struct {
        int serverStatus;
        ProtocolResult result;
        TespvError_t error;
    } cases[] = {
        {408, -12, tespvErrorConflictPriority},
        {403, -11, tespvErrorInvalidPriority},
        {501, -3, tespvErrorSessionClosed},
    };
    for (const auto& c : cases) {
        // 7 here and 2 below are marker values; both must survive, since a refused priority writes
        // neither the global nor the caller's variable.
        grantedPriority = 7;
        SessionContext ctx;
        ScriptedPeer video(ctx.videoConn);
        video.reply(textReply(kOpenReply));
        video.reply(textReply("priority=1\r\n", c.serverStatus));
        int16_t priority = 2;
        const ProtocolResult r = OpenCameraServer(&ctx, &priority);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(ToErrorCode(r), c.error);
        EXPECT_EQ(priority, 2);
        EXPECT_EQ(grantedPriority.load(), 7);
        // The session itself was opened before the priority step.
        EXPECT_TRUE(ctx.connectionId.present());
    }
}

TEST(OpenCameraServer, NoPrioritySentForZeroOrNegative) {
    for (int16_t asked : {int16_t{0}, int16_t{-3}}) {
        grantedPriority = 9;
        SessionContext ctx;
        ScriptedPeer video(ctx.videoConn);
        video.reply(textReply(kOpenReply));
        // A copy is passed because the call may write to it; it must still equal what was asked.
        int16_t priority = asked;
        EXPECT_EQ(OpenCameraServer(&ctx, &priority), 0);
        EXPECT_EQ(video.paths().size(), 1u);
        EXPECT_EQ(grantedPriority.load(), 9);
        EXPECT_EQ(priority, asked);
    }
}

TEST(ServerResult408, IsSuccessOutsidePriority) {
    SessionContext ctx;
    ScriptedPeer command(ctx.commandConn);
    ctx.connectionId.set("connection_id=1");
    // The same server result 408 gives -12 in the priority step, so the two cases must not share
    // one mapping.
    command.reply(textReply("x=1\r\n", 408));
    EXPECT_EQ(ReleaseCameraControl(&ctx), 0);
}

TEST(CloseCameraServer, WithoutSessionReturnsOneAndSendsNothing) {
    SessionContext ctx;
    ScriptedPeer command(ctx.commandConn);
    // 1 means that there was nothing to close, as opposed to 0 for a session that was closed.
    EXPECT_EQ(CloseCameraServer(&ctx), 1);
    EXPECT_TRUE(command.paths().empty());
    EXPECT_EQ(CloseCameraServer(nullptr), -1);
}

TEST(CloseCameraServer, ClosesAtTheServerAndForgetsTheLine) {
    SessionContext ctx;
    ScriptedPeer command(ctx.commandConn);
    ctx.connectionId.set("connection_id=77");
    // Set beforehand so that the check below shows closing resets the flag.
    ctx.abandoned = 1;
    command.reply(textReply("bye\r\n", 501));  // the result is not judged
    EXPECT_EQ(CloseCameraServer(&ctx), 0);
    EXPECT_EQ(command.paths(), Paths{"/-pnhttp-01-/CloseCameraServer?connection_id=77"});
    EXPECT_FALSE(ctx.connectionId.present());
    EXPECT_EQ(ctx.abandoned.load(), 0u);
    // A negative socket means closed: the command connection is dropped even though the reply came
    // whole.
    EXPECT_LT(ctx.commandConn.socket.load(), 0);
}

TEST(CloseCameraServer, BrokenReplyGivesMinusTwo) {
    SessionContext ctx;
    ScriptedPeer command(ctx.commandConn);
    ctx.connectionId.set("connection_id=77");
    // An empty body counts as a broken reply. The line is forgotten all the same, so a second
    // close would find no session.
    command.reply(textReply(""));
    EXPECT_EQ(CloseCameraServer(&ctx), -2);
    EXPECT_FALSE(ctx.connectionId.present());
}

TEST(Abandon, LoopsThenReportTheLostSession) {
    SessionContext ctx;
    ScriptedPeer video(ctx.videoConn);
    ScriptedPeer notice(ctx.noticeConn);
    PictureBuffer picture;
    NoticeRecord record;
    // Not open yet: nothing to do, nothing sent.
    EXPECT_EQ(GetLiveImage(&ctx, &picture, LiveImageForm::Video), 0);
    EXPECT_EQ(GetNotice(&ctx, &record, 30), 0);
    // Without a session there is nothing to abandon, so the result is -1.
    EXPECT_EQ(Abandon(&ctx), -1);

    ctx.connectionId.set("connection_id=5");
    EXPECT_EQ(Abandon(&ctx), 0);
    EXPECT_EQ(ctx.abandoned.load(), 1u);
    EXPECT_FALSE(ctx.connectionId.present());
    // The same calls gave 0 before the session was opened. Now the abandoned flag turns the
    // missing connection line into -1, which tells a polling loop to stop.
    EXPECT_EQ(GetLiveImage(&ctx, &picture, LiveImageForm::Video), -1);
    EXPECT_EQ(GetNotice(&ctx, &record, 30), -1);
    EXPECT_TRUE(video.paths().empty());
    EXPECT_TRUE(notice.paths().empty());

    // Resets the abandoned flag, so a missing session again reads as "not open yet".
    ClearState(&ctx);
    EXPECT_EQ(GetNotice(&ctx, &record, 30), 0);
}

TEST(Init, RefusesMissingArgumentsAndPreparesAFreshSession) {
    SessionContext ctx;
    EXPECT_EQ(Init(nullptr, "localhost", 80, 10), -1);
    EXPECT_EQ(Init(&ctx, nullptr, 80, 10), -1);
    EXPECT_EQ(Init(&ctx, "localhost", 0, 10), -1);

    // Each field is made dirty first. Init clears the camera count, presets, abandoned flag and
    // image size but keeps the mode flags, so a mode set before Init still holds.
    ctx.modeFlags = kModeNoVideo;
    ctx.cameraCount = 3;
    ctx.presets[4].flags = kPresetPan;
    ctx.abandoned = 1;
    ctx.imageSize = 2;
    ASSERT_EQ(Init(&ctx, "127.0.0.1", 8080, 11), 0);
    EXPECT_EQ(ctx.modeFlags, kModeNoVideo);
    EXPECT_EQ(ctx.cameraCount, 0);
    EXPECT_EQ(ctx.presets[4].flags, 0u);
    EXPECT_EQ(ctx.abandoned.load(), 0u);
    EXPECT_EQ(ctx.imageSize, 0);
    for (HttpConnection* conn : {&ctx.videoConn, &ctx.commandConn, &ctx.noticeConn}) {
        EXPECT_EQ(conn->options, HTTP_KEEPALIVE | HTTP_VERSION11);
        EXPECT_EQ(conn->serverUrl, "http://127.0.0.1:8080");
    }
    ASSERT_EQ(Init(&ctx, "127.0.0.1", 8080, 10), 0);
    // Version 10 drops the HTTP/1.1 option but keeps the connection alive all the same.
    EXPECT_EQ(ctx.noticeConn.options, HTTP_KEEPALIVE);
    EXPECT_EQ(Teardown(&ctx), 0);
}

TEST(Reinit, KeepsWhatTheSessionLearnt) {
    SessionContext ctx;
    ASSERT_EQ(Init(&ctx, "127.0.0.1", 8080, 10), 0);
    ctx.cameraCount = 2;
    ctx.connectionId.set("connection_id=9");
    ctx.imageSize = 3;
    ctx.abandoned = 1;
    // Unlike Init, this keeps the camera count and the connection line while the server address
    // changes. The image size and abandoned flag are reset, so a size has to be set again
    // afterwards.
    ASSERT_EQ(Reinit(&ctx, "localhost", 8081, 11), 0);
    EXPECT_EQ(ctx.cameraCount, 2);
    EXPECT_TRUE(ctx.connectionId.present());
    EXPECT_EQ(ctx.imageSize, 0);
    EXPECT_EQ(ctx.abandoned.load(), 0u);
    EXPECT_EQ(ctx.commandConn.serverUrl, "http://localhost:8081");
    Teardown(&ctx);
}

TEST(Setters, ApplyToAllThreeConnections) {
    SessionContext ctx;
    ASSERT_EQ(Init(&ctx, "127.0.0.1", 8080, 10), 0);
    // Runs one check on all three connections, so a setter that misses one of them fails.
    const auto all = [&](auto check) {
        for (HttpConnection* c : {&ctx.videoConn, &ctx.commandConn, &ctx.noticeConn})
            check(*c);
    };
    EXPECT_EQ(SetAuth(&ctx, "user", "pw"), 0);
    all([](HttpConnection& c) {
        EXPECT_TRUE(c.options & HTTP_AUTH);
        EXPECT_EQ(c.authToken, "dXNlcjpwdw==");
    });
    // An empty password switches authentication off and is not an error.
    EXPECT_EQ(SetAuth(&ctx, "user", ""), 0);
    all([](HttpConnection& c) { EXPECT_FALSE(c.options & HTTP_AUTH); });
    // A line break would let the password start a header line of its own, so it is refused with -5
    // and authentication stays off.
    EXPECT_EQ(SetAuth(&ctx, "user", "p\r\nX: y"), -5);
    all([](HttpConnection& c) { EXPECT_FALSE(c.options & HTTP_AUTH); });

    // Null chooses the default agent. The text is stored as a complete header line, with its line
    // end.
    EXPECT_EQ(SetUserAgent(&ctx, nullptr), 0);
    all([](HttpConnection& c) {
        EXPECT_EQ(c.userAgentLine, "User-Agent: Tesp-SDKViewer/001\r\n");
    });
    EXPECT_EQ(SetUserAgent(&ctx, "Mine/2"), 0);
    all([](HttpConnection& c) { EXPECT_EQ(c.userAgentLine, "User-Agent: Mine/2\r\n"); });

    EXPECT_EQ(SetConnectTimeout(&ctx, 3), 0);
    EXPECT_EQ(SetReceiveTimeout(&ctx, 30), 0);
    all([](HttpConnection& c) {
        EXPECT_EQ(c.connectTimeout, 3);
        EXPECT_EQ(c.recvTimeout, 30);
    });

    EXPECT_EQ(SetProxy(&ctx, "", 3128), -1);
    EXPECT_EQ(SetProxy(&ctx, "127.0.0.1", 3128), 0);
    all([](HttpConnection& c) {
        EXPECT_TRUE(c.options & HTTP_PROXY);
        // The proxy is kept apart from the server address, which stays the same.
        EXPECT_EQ(c.serverUrl, "http://127.0.0.1:8080");
    });
    Teardown(&ctx);
}

TEST(SetImageSize, KeepsOnlyKnownSizes) {
    SessionContext ctx;
    // Returns 1 when the size is kept. Another value gives 0 and puts the stored size back to 0,
    // so the earlier 3 is lost.
    EXPECT_EQ(SetImageSize(&ctx, 3), 1);
    EXPECT_EQ(ctx.imageSize, 3);
    EXPECT_EQ(SetImageSize(&ctx, 4), 0);
    EXPECT_EQ(ctx.imageSize, 0);
    EXPECT_EQ(SetImageSize(&ctx, -1), 0);
}

}  // namespace
}  // namespace tespview::protocol
