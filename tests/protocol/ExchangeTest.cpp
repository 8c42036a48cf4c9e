// The two command exchanges: how statuses, server results and bodies are judged.
#include "protocol/Exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptedPeer.h"
#include "protocol/ReplyLines.h"

namespace tespview::protocol {
namespace {

using test::CannedReply;
using test::ScriptedPeer;

// Checks the exchange layer from both ends: the plain mappings from server status to result and
// from result to public error, then whole exchanges over a connection that a scripted peer
// answers. An exchange test scripts the peer first, runs the command, and then looks at the
// returned result and at conn.socket, where a negative value means the connection was closed. A
// status missing from the mapping gives 0, and adding 0x10000000 selects different results: 403
// gives -5, but 0x10000000 + 403 gives -11.
TEST(MapServerStatus, MapsEveryKnownResult) {
    const struct {
        int32_t status;
        ProtocolResult result;
    } cases[] = {
        {301, -10},
        {302, -5},
        {303, -5},
        {402, -5},
        {403, -5},
        {406, -5},
        {401, -8},
        {407, -8},
        {500, -8},
        {501, -3},
        {503, -4},
        {504, -6},
        {507, -7},
        {508, -7},
        {0, 0},
        {-1, 0},
        {408, 0},
        {404, 0},
        {0x10000000 + 403, -11},
        {0x10000000 + 408, -12},
        {0x10000000 + 500, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapServerStatus(c.status), c.result) << c.status;
}

// Several results share one public error: -1, -9 and -13 all become tespvErrorConnect. So does 7,
// which shows that a positive or unknown result is reported as a failure and not as success.
TEST(ToErrorCode, MapsResultsToPublicErrors) {
    const struct {
        ProtocolResult result;
        TespvError_t error;
    } cases[] = {
        {0, tespvErrorOK},
        {-1, tespvErrorConnect},
        {-2, tespvErrorNeedAuth},
        {-3, tespvErrorSessionClosed},
        {-4, tespvErrorTooManyClients},
        {-5, tespvErrorSetting},
        {-6, tespvErrorRestrictedHost},
        {-7, tespvErrorServiceTime},
        {-8, tespvErrorServer},
        {-9, tespvErrorConnect},
        {-10, tespvErrorNoControlRight},
        {-11, tespvErrorInvalidPriority},
        {-12, tespvErrorConflictPriority},
        {-13, tespvErrorConnect},
        {7, tespvErrorConnect},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToErrorCode(c.result), c.error) << c.result;
}

// HTTP 401, 403 and 404 decide the result even though the server status is 0. With HTTP 200 the
// server status is mapped, so 501 gives -3, while the same 501 behind HTTP 500 is ignored and
// gives 0. An empty body is a failure, and every non-zero result in the table goes with a closed
// socket.
TEST(SendCommand, JudgesHttpStatusThenServerResult) {
    const struct {
        int status;
        int serverStatus;
        const char* body;
        ProtocolResult result;
        bool closed;
    } cases[] = {
        {200, 0, "a=1", 0, false},   {401, 0, "a=1", -2, true},
        {403, 0, "a=1", -6, true},   {404, 0, "a=1", -9, true},
        {500, 501, "a=1", 0, false},  // other statuses go on to the body, result unjudged
        {200, 501, "a=1", -3, true}, {200, 301, "a=1", -10, true},
        {200, -1, "a=1", 0, false},  // no result header counts as success
        {200, 0, "", -1, true},
    };
    for (const auto& c : cases) {
        // A failed case closes its socket, so each case needs its own connection and peer.
        HttpConnection conn;
        ScriptedPeer peer(conn);
        CannedReply canned;
        canned.status = c.status;
        canned.serverStatus = c.serverStatus;
        canned.body = c.body;
        peer.reply(canned);
        HttpReply reply;
        EXPECT_EQ(SendCommand(&conn, &reply, "/-pnhttp-01-/X?n=%d", 5), c.result) << c.status;
        EXPECT_EQ(conn.socket.load() < 0, c.closed) << c.status << " " << c.serverStatus;
        // The path is formatted and sent in the failing cases too, because the reply is judged
        // after the request has gone out.
        EXPECT_EQ(peer.paths(), std::vector<std::string>{"/-pnhttp-01-/X?n=5"});
    }
}

TEST(CommandWithBody, NonOkStatusWithoutBodyFails) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    CannedReply canned;
    canned.status = 500;
    // SendCommand accepts a 500 that brings a body; here the length is -1 and no body is set, and
    // the exchange ends with -1 and a closed socket.
    canned.contentLength = -1;
    peer.reply(canned);
    HttpReply reply;
    ReplyBody body;
    EXPECT_EQ(CommandWithBody(&conn, &reply, body, "/a"), -1);
    EXPECT_LT(conn.socket.load(), 0);
}

// The 404 that makes SendCommand return -9 gives 0 here. The length counts the three characters of
// "a=1" without the terminator that lets the body be parsed as text.
TEST(SessionExchange, ReadsTheBodyAsTerminatedText) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    CannedReply canned;
    canned.status = 404;  // not judged by session commands
    canned.body = "a=1";
    peer.reply(canned);
    HttpReply reply;
    ReplyBody body;
    ASSERT_EQ(SessionExchange(&conn, &reply, body, "/a"), 0);
    EXPECT_EQ(body.length, 3);
    EXPECT_EQ(IntValue(body.text(), body.length, "a="), 1);
    EXPECT_GE(conn.socket.load(), 0);  // kept for the next request
}

TEST(SessionExchange, BodyCutShortFailsAndCloses) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    CannedReply canned;
    canned.body = "a=1";
    canned.contentLength = 10;
    peer.reply(canned);
    // The stream ends after 3 of the 10 announced bytes. The partial body is not handed over: data
    // stays null and the socket is closed.
    peer.hangUp();
    HttpReply reply;
    ReplyBody body;
    EXPECT_EQ(SessionExchange(&conn, &reply, body, "/a"), -1);
    EXPECT_LT(conn.socket.load(), 0);
    EXPECT_EQ(body.data, nullptr);
}

// Command paths hold at most 2047 characters: one of 2047 goes out whole, one of 2048 is not
// sent at all.
TEST(SendCommand, PathsOfUpTo2047Characters) {
    const struct {
        std::size_t pathLength;
        ProtocolResult result;
    } cases[] = {{2047, 0}, {2048, -1}};
    for (const auto& c : cases) {
        HttpConnection conn;
        ScriptedPeer peer(conn);
        CannedReply canned;
        canned.body = "a=1";
        peer.reply(canned);
        // The limit applies to the whole path, so the 17 characters of the fixed part are taken
        // off: 2047 leaves 2030 characters for the value.
        const std::string value(c.pathLength - std::string("/-pnhttp-01-/X?v=").size(), 'v');
        HttpReply reply;
        EXPECT_EQ(SendCommand(&conn, &reply, "/-pnhttp-01-/X?v=%s", value.c_str()), c.result)
            << c.pathLength;
        const std::vector<std::string> paths = peer.paths();
        if (c.result == 0) {
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_EQ(paths[0].size(), 2047u);
        } else {
            EXPECT_TRUE(paths.empty()) << c.pathLength;
        }
    }
}

TEST(SessionExchange, MissingHeaderOrTooLongPathSendsNothingUsable) {
    HttpConnection conn;
    ScriptedPeer peer(conn);
    HttpReply reply;
    ReplyBody body;
    // With "/a?" in front this makes 2103 characters, over the 2047 limit, so the first call fails
    // before anything reaches the peer.
    const std::string longValue(2100, 'v');
    EXPECT_EQ(SessionExchange(&conn, &reply, body, "/a?%s", longValue.c_str()), -1);
    EXPECT_TRUE(peer.paths().empty());
    // The second path is short enough, but the peer leaves without answering, so no reply header
    // arrives and the result is again -1.
    peer.hangUp();
    EXPECT_EQ(SessionExchange(&conn, &reply, body, "/b"), -1);
}

}  // namespace
}  // namespace tespview::protocol
