// Reply headers, persistence, the one re-send, bodies and hostile replies.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"
#include "http/HttpTesting.h"
#include "http/ReplyReader.h"

namespace tespview::test {
namespace {

// Sends one GET and reads the reply's header.
int exchange(Client& client, const char* path, HttpReply* reply) {
    // The separate -2 keeps a failed send apart from a failed read: httpGet and httpReadReply both
    // report failure as -1, so a test that expects -1 from here also proves that the request went
    // out.
    if (httpGet(&client.conn, path) != 0) {
        return -2;
    }
    return httpReadReply(&client.conn, reply);
}

// One reply header and the verdicts it must lead to. The expected reply is initialised by
// position, so a reordered HttpReply would shift the values. In it, -1 marks a field that was
// absent or unusable, while an absent channel is 0.
struct HeaderCase {
    const char* name;
    std::string header;  // status line and header lines, without the empty line
    HttpReply expected;
    bool alive;
};

// The protocol version sets the default, 1.1 keeps and 1.0 closes, and the first Connection or
// Proxy-Connection header overrides it. Names and values match without regard to case. An unusable
// number does not count as the first occurrence: "abc" followed by "0" gives length 0, while "0"
// followed by "7" stays 0. The content type must match whole, so "text/plain; charset=x" yields no
// kind. At most four characters of the status code are read, which turns 20000 into 2000.
TEST(HttpReadReply, ReadsFieldsAndDecidesPersistence) {
    // status, serverStatus, notice, contentKind, contentLength, channel
    const HeaderCase cases[] = {
        {"1.1 without connection header keeps", "HTTP/1.1 200 OK", {200, -1, -1, -1, -1, 0}, true},
        {"1.0 without connection header closes",
         "HTTP/1.0 200 OK",
         {200, -1, -1, -1, -1, 0},
         false},
        {"1.0 Keep-Alive keeps",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive",
         {200, -1, -1, -1, -1, 0},
         true},
        {"1.1 proxy-connection close",
         "HTTP/1.1 200 OK\r\nProxy-Connection: close",
         {200, -1, -1, -1, -1, 0},
         false},
        {"1.1 connection close",
         "HTTP/1.1 304 Not Modified\r\nConnection: CLOSE",
         {304, -1, -1, -1, -1, 0},
         false},
        {"first connection verdict counts",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nProxy-Connection: close",
         {200, -1, -1, -1, -1, 0},
         true},
        {"camera headers",
         "HTTP/1.0 200 OK\r\nTessaline-Status: 0\r\nTESSALINE-NOTICE: 12 extra\r\n"
         "tessaline-channel:   3\r\nContent-Type: text/plain\r\nContent-Length: 0",
         {200, 0, 12, REPLY_TEXT, 0, 3},
         false},
        {"jpeg kind",
         "HTTP/1.1 200 OK\r\nContent-Type: IMAGE/JPEG\r\nContent-Length: 0",
         {200, -1, -1, REPLY_JPEG, 0, 0},
         true},
        {"content type with parameters",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=x",
         {200, -1, -1, -1, -1, 0},
         true},
        {"first repeat counts",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Length: 7\r\ntessaline-status: 5\r\n"
         "tessaline-status: 0",
         {200, 5, -1, -1, 0, 0},
         true},
        {"negative length is absent",
         "HTTP/1.1 200 OK\r\nContent-Length: -4",
         {200, -1, -1, -1, -1, 0},
         true},
        {"non-numeric values are absent",
         "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nContent-Length: 0\r\ntessaline-status: x1",
         {200, -1, -1, -1, 0, 0},
         true},
        {"length with trailing garbage is absent",
         "HTTP/1.1 200 OK\r\nContent-Length: 12x",
         {200, -1, -1, -1, -1, 0},
         true},
        {"name must start the line",
         "HTTP/1.1 401 Unauthorized\r\n Content-Length: 5\r\n"
         "X-Content-Length: 5\r\nContent-Length : 5",
         {401, -1, -1, -1, -1, 0},
         true},
        {"status code read from four characters",
         "HTTP/1.1 20000 odd",
         {2000, -1, -1, -1, -1, 0},
         true},
    };
    for (const auto& tc : cases) {
        // The script stalls after the header instead of closing, so the persistence verdict can
        // come only from the header text and not from an end of stream.
        ScriptedServer server({{readRequest(), send(tc.header + "\r\n\r\n"), stall()}});
        Client client(server.port(), HTTP_KEEPALIVE);
        HttpReply r;
        ASSERT_EQ(exchange(client, "/a", &r), 0) << tc.name;
        EXPECT_EQ(r.status, tc.expected.status) << tc.name;
        EXPECT_EQ(r.serverStatus, tc.expected.serverStatus) << tc.name;
        EXPECT_EQ(r.notice, tc.expected.notice) << tc.name;
        EXPECT_EQ(r.contentKind, tc.expected.contentKind) << tc.name;
        EXPECT_EQ(r.contentLength, tc.expected.contentLength) << tc.name;
        EXPECT_EQ(r.channel, tc.expected.channel) << tc.name;
        // The flag is read before any body, because the decision to keep the connection is made as
        // soon as the header is complete.
        EXPECT_EQ((client.conn.state & CONN_ALIVE) != 0, tc.alive) << tc.name;
    }
}

// Replies that must fail and close the connection, without a re-send.
TEST(HttpReadReply, RejectsBrokenAndHostileHeaders) {
    // Each text breaks a different rule: the protocol name, the length of a line, the size of the
    // whole block, the range of the length, or completeness. The long header line has 8 + 4090 =
    // 4098 characters, and 67108865 is one above the largest length accepted. The length of eleven
    // digits does not fit 32 bits, so it must be refused and not wrap to a small number.
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"not HTTP", "ICY 200 OK\r\n\r\n"},
        {"three characters", "HTT\r\n\r\n"},
        {"overlong status line", "HTTP/1.1 200 " + std::string(5000, 'x') + "\r\n\r\n"},
        {"overlong header line",
         "HTTP/1.1 200 OK\r\nX-Long: " + std::string(4090, 'x') + "\r\n\r\n"},
        {"header block too large", "HTTP/1.1 200 OK\r\n" +
                                       [] {
                                           // A filler line takes 104 to 106 bytes with its CR LF,
                                           // far below the line limit. The 500 of them add up to
                                           // 52890 bytes, so it is the block limit of 40960 that
                                           // refuses this reply.
                                           std::string h;
                                           for (int i = 0; i < 500; ++i) {
                                               h += "X-Filler-" + std::to_string(i) + ": " +
                                                    std::string(90, 'f') + "\r\n";
                                           }
                                           return h;
                                       }() +
                                       "\r\n"},
        {"huge content length", "HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n"},
        {"content length beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"},
        {"cut in the header", "HTTP/1.1 200 OK\r\nContent-Le"},
    };
    for (const auto& tc : cases) {
        ScriptedServer server({{readRequest(), send(tc.sent), closeConn()}});
        Client client(server.port(), HTTP_KEEPALIVE);
        HttpReply r;
        // The result has to be -1: a -2 would mean that the request was never sent and the header
        // never judged.
        EXPECT_EQ(exchange(client, "/a", &r), -1) << tc.name;
        EXPECT_EQ(client.conn.socket, -1) << tc.name;
        EXPECT_EQ(client.conn.state & CONN_ALIVE, 0) << tc.name;
        // A re-send would need a second connection, so a count of one shows that a broken reply is
        // final once part of it has arrived.
        EXPECT_EQ(server.stop(), 1) << tc.name;
    }
}

// 67108864 is 64 * 1024 * 1024, the upper bound itself, and one more is refused in the test above.
// Only the header is sent, since the length is judged before any body is read.
TEST(HttpReadReply, AcceptsTheLargestAllowedLength) {
    ScriptedServer server(
        {{readRequest(), send("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n"), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE);
    HttpReply r;
    ASSERT_EQ(exchange(client, "/a", &r), 0);
    EXPECT_EQ(r.contentLength, 67108864);
}

// The documented limits: a status or header line of 4095 characters is read and one of 4096 is
// not; the gathered header block holds 40960 bytes, each line counted with CR LF.
TEST(HttpReadReply, LineAndBlockLimits) {
    // Builds a header block of exact size, with lastLine as the length of its final line without
    // CR LF. The status line and ten fillers give 17 + 10 * 4002 = 40037 bytes, and the final line
    // adds lastLine + 2. So 921 gives 40960, which fits, and 922 gives 40961. The empty line is
    // not counted. lastLine must be at least 5, or the unsigned subtraction wraps.
    const auto block = [](std::size_t lastLine) {
        std::string h = "HTTP/1.1 200 OK\r\n";  // 17 bytes gathered
        for (int i = 0; i < 10; ++i) {
            h += "x-f" + std::to_string(i) + ": " + std::string(3994, 'f') + "\r\n";  // 4002
        }
        return h + "x-l: " + std::string(lastLine - 5, 'l') + "\r\n\r\n";
    };
    // The prefix "HTTP/1.1 200 " has 13 characters and "x-long: " has 8, so 13 + 4082 and 8 + 4087
    // both give 4095, and one more filler character reaches 4096. Each limit is tried on both
    // sides to catch a comparison that is off by one.
    const struct {
        const char* name;
        std::string sent;
        int result;
    } cases[] = {
        {"status line of 4095", "HTTP/1.1 200 " + std::string(4082, 'x') + "\r\n\r\n", 0},
        {"status line of 4096", "HTTP/1.1 200 " + std::string(4083, 'x') + "\r\n\r\n", -1},
        {"header line of 4095", "HTTP/1.1 200 OK\r\nx-long: " + std::string(4087, 'x') + "\r\n\r\n",
         0},
        {"header line of 4096", "HTTP/1.1 200 OK\r\nx-long: " + std::string(4088, 'x') + "\r\n\r\n",
         -1},
        {"header block of 40960", block(921), 0},
        {"header block of 40961", block(922), -1},
    };
    for (const auto& tc : cases) {
        ScriptedServer server({{readRequest(), send(tc.sent), closeConn()}});
        Client client(server.port(), HTTP_KEEPALIVE);
        HttpReply r;
        EXPECT_EQ(exchange(client, "/a", &r), tc.result) << tc.name;
        EXPECT_EQ(server.stop(), 1) << tc.name;
    }
}

using Clock = std::chrono::steady_clock;

// A steady clock does not jump when the system time is set, so the time bounds below measure real
// waiting.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The deadlines of a reply: twice recvTimeout for the header; for the body twice recvTimeout
// plus a second per 4096 bytes declared; none when recvTimeout is 0 or below.
TEST(HttpDeadlines, FollowFromTheReceiveTimeout) {
    // The body's extra time is rounded up to whole seconds: 1 and 4096 bytes both add one second,
    // 4097 bytes add two, and an empty body adds none. The largest length adds 67108864 / 4096 =
    // 16384 seconds, which must not overflow on the way to the deadline.
    const struct {
        int32_t recvTimeout;
        int32_t bodyLength;
        int headerSeconds;  // -1: no deadline
        int bodySeconds;
    } cases[] = {
        {0, 100, -1, -1},
        {-1, 100, -1, -1},
        {3, 0, 6, 6},
        {3, 1, 6, 7},
        {3, 4096, 6, 7},
        {3, 4097, 6, 8},
        {30, 67108864, 60, 60 + 16384},
    };
    for (const auto& tc : cases) {
        HttpConnection c;
        httpSetRecvTimeout(&c, tc.recvTimeout);
        // Taken before the deadlines are computed, so a measured distance can only come out
        // slightly long. The tolerance of 0.5 s absorbs that and still separates values that are a
        // second apart.
        const auto now = Clock::now();
        // Turns a deadline into seconds from now. The no-deadline value is mapped to -1 first,
        // because subtracting from it would give a meaningless distance.
        const auto seconds = [&](HttpDeadline d) {
            return d == kNoDeadline ? -1.0 : std::chrono::duration<double>(d - now).count();
        };
        EXPECT_NEAR(seconds(httpHeaderDeadline(&c)), tc.headerSeconds, 0.5) << tc.recvTimeout;
        EXPECT_NEAR(seconds(httpBodyDeadline(&c, tc.bodyLength)), tc.bodySeconds, 0.5)
            << tc.recvTimeout << " " << tc.bodyLength;
    }
}

// A server that drips its reply a byte every 500 ms, each byte well within the receive
// time-out of 1 s, is cut at the reply's deadline: 2 s for the header; 2 s plus 1 s for a
// body of 16 bytes. Without deadlines these replies would take 20 s and 8 s.
TEST(HttpReadReply, DrippedHeaderEndsAtItsDeadline) {
    ScriptedServer server(
        {{readRequest(), drip("HTTP/1.0 200 OK\r\ntessaline-status: 0\r\n\r\n", 500), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE);
    httpSetRecvTimeout(&client.conn, 1);
    const auto start = Clock::now();
    HttpReply r;
    EXPECT_EQ(exchange(client, "/a", &r), -1);
    const double took = secondsSince(start);
    // The lower bound lies above the receive time-out of 1 s, so the read was not ended by a
    // single slow receive. The upper bound lies far below the 20 s that the whole drip would need.
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 3.5);
    EXPECT_EQ(client.conn.socket, -1);
    EXPECT_EQ(server.stop(), 1) << "a reply cut at its deadline is not re-sent";
}

TEST(HttpReadBody, DrippedBodyEndsAtItsDeadline) {
    ScriptedServer server({{readRequest(), send("HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n"),
                            drip("0123456789abcdef", 500), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE);
    httpSetRecvTimeout(&client.conn, 1);
    HttpReply r;
    ASSERT_EQ(exchange(client, "/a", &r), 0);
    // The clock starts after the header was read, so only the body's own allowance is measured. It
    // begins anew for the body and is not what the header left over.
    const auto start = Clock::now();
    char body[17];
    // At two bytes a second only about six of the sixteen bytes arrive within 3 s. The partial
    // body is reported as a failure and not as a short count.
    EXPECT_EQ(httpReadBody(&client.conn, &r, body, 16), -1);
    const double took = secondsSince(start);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.5);
    EXPECT_EQ(client.conn.socket, -1);
}

TEST(HttpReadReply, SlowDripIsReadWhole) {
    // At 1 ms a byte the short reply is complete well within the header deadline of 2 s. The
    // reader has to put lines and body together from pieces as small as one byte, so a CR and its
    // LF may come in separate receives.
    ScriptedServer server(
        {{readRequest(), drip(reply("HTTP/1.0", 200, {"tessaline-status: 0"}, "ok"), 1),
          closeConn()}});
    Client client(server.port());
    // Each byte comes well within the receive time-out, so the drip is no time-out.
    httpSetRecvTimeout(&client.conn, 1);
    HttpReply r;
    ASSERT_EQ(exchange(client, "/a", &r), 0);
    EXPECT_EQ(r.serverStatus, 0);
    char body[8];
    EXPECT_EQ(httpReadBody(&client.conn, &r, body, 7), 2);
    EXPECT_STREQ(body, "ok");
}

TEST(HttpReadReply, KeepAliveCarriesSeveralExchangesOnOneConnection) {
    const std::string r1 = reply("HTTP/1.1", 200, {}, "one");
    const std::string r2 = reply("HTTP/1.0", 200, {"Connection: keep-alive"}, "two");
    ScriptedServer server({{readRequest(), send(r1), readRequest(), send(r2), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
    for (const char* expected : {"one", "two"}) {
        HttpReply r;
        ASSERT_EQ(exchange(client, "/a", &r), 0);
        // The length passed is one less than the array, which leaves room for the terminating zero
        // that the string comparison needs.
        char body[16];
        EXPECT_EQ(httpReadBody(&client.conn, &r, body, 15), 3);
        EXPECT_STREQ(body, expected);
        // A kept connection has to stay open after its body, because the next pass of the loop
        // sends on it.
        EXPECT_GE(client.conn.socket, 0);
    }
    httpClose(&client.conn);
    EXPECT_EQ(server.stop(), 1);
}

// A 1.0 reply without a Connection header ends the connection even though the client asked for
// keep-alive. The socket is closed once the body has been read, so the second request finds none
// and connects to the second script.
TEST(HttpReadReply, ClosingRepliesGetAFreshConnectionEachTime) {
    const std::string r = reply("HTTP/1.0", 200, {}, "x");
    ScriptedServer server(
        {{readRequest(), send(r), closeConn()}, {readRequest(), send(r), closeConn()}});
    Client client(server.port(), HTTP_KEEPALIVE);
    for (int i = 0; i < 2; ++i) {
        HttpReply reply;
        ASSERT_EQ(exchange(client, "/a", &reply), 0);
        char body[4];
        EXPECT_EQ(httpReadBody(&client.conn, &reply, body, 3), 1);
        EXPECT_EQ(client.conn.socket, -1);
    }
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.stop(), 2);
}

// A kept connection that the server closed between two requests costs one silent re-send.
TEST(HttpReadReply, DeadKeptConnectionIsResentOnce) {
    // An orderly close shows up as an end of stream and a reset as a socket error. Both must lead
    // to the same re-send.
    for (bool reset : {false, true}) {
        const std::string r1 = reply("HTTP/1.1", 200, {}, "first");
        const std::string r2 = reply("HTTP/1.1", 200, {"tessaline-status: 0"}, "second");
        ScriptedServer server({{readRequest(), send(r1), reset ? resetConn() : closeConn()},
                               {readRequest(), send(r2), stall()}});
        Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
        HttpReply r;
        ASSERT_EQ(exchange(client, "/a", &r), 0);
        char body[16];
        ASSERT_EQ(httpReadBody(&client.conn, &r, body, 15), 5);
        // The client still believes in the connection at this point. That stale belief is what the
        // next request has to recover from.
        ASSERT_NE(client.conn.state & CONN_ALIVE, 0);
        // Waits until the first script has run to its end, so the connection is already gone when
        // the second request is sent. Without this the two would race and the test could pass for
        // the wrong reason.
        server.waitFinished(0);
        ASSERT_EQ(exchange(client, "/b", &r), 0) << reset;
        EXPECT_EQ(r.serverStatus, 0);
        EXPECT_EQ(httpReadBody(&client.conn, &r, body, 15), 6);
        EXPECT_STREQ(body, "second");
        EXPECT_FALSE(client.conn.lastPath.has_value()) << "a re-sent path is not re-sent again";
        auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // The second request received is the one for /b, composed again in full. The first 19
        // characters reach just into the Host header, whose port differs from run to run.
        EXPECT_EQ(requests[1].substr(0, 19), "GET /b HTTP/1.1\r\nHo");
        httpClose(&client.conn);
        EXPECT_EQ(server.stop(), 2);
    }
}

// On a fresh connection, a close or reset before the status line also re-sends once; a
// failed re-send is not re-sent again.
TEST(HttpReadReply, CloseBeforeTheStatusLineIsResentOnce) {
    const std::string ok = reply("HTTP/1.0", 200, {}, "");
    for (bool reset : {false, true}) {
        Step cut = reset ? resetConn() : closeConn();
        {
            // The cut comes after the request was read but before any byte of a reply, which is
            // the condition for a re-send. The caller sees only the success of the second attempt.
            ScriptedServer server({{readRequest(), cut}, {readRequest(), send(ok), closeConn()}});
            Client client(server.port());
            HttpReply r;
            EXPECT_EQ(exchange(client, "/a", &r), 0) << reset;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(server.requests().size(), 2u);
        }
        {
            // Both attempts are cut. The count of two connections shows that the re-send happened
            // and that its failure did not start a third attempt.
            ScriptedServer server({{readRequest(), cut}, {readRequest(), cut}});
            Client client(server.port());
            HttpReply r;
            EXPECT_EQ(exchange(client, "/a", &r), -1) << reset;
            EXPECT_EQ(client.conn.socket, -1);
            EXPECT_EQ(server.stop(), 2) << reset;
        }
    }
}

// Scripts for one connection whose next request gets no answer: the first, or (kept) the
// second, after one answered exchange.
std::vector<Script> silentNext(bool kept) {
    // The kept form reads both requests in one script, so the unanswered request must arrive on
    // the connection that carried the first exchange.
    const std::string ok = reply("HTTP/1.1", 200, {}, "ok");
    return kept ? std::vector<Script>{{readRequest(), send(ok), readRequest(), stall()}}
                : std::vector<Script>{{readRequest(), stall()}};
}

// The answered exchange of silentNext(true), which leaves the connection kept.
void exchangeKept(Client& client) {
    // A failed ASSERT returns from this helper only and the calling test goes on, so look at the
    // first failure reported when several appear.
    HttpReply r;
    ASSERT_EQ(exchange(client, "/a", &r), 0);
    char body[4];
    ASSERT_EQ(httpReadBody(&client.conn, &r, body, 3), 2);
    ASSERT_NE(client.conn.state & CONN_ALIVE, 0);
}

// A time-out on a fresh connection is final. On a kept connection it may mean a socket that
// died unseen, so the request goes out once more over a new connection: a silent server then
// costs two receive time-outs.
TEST(HttpReadReply, TimeOutIsResentOnceOnAKeptConnectionOnly) {
    // With a receive time-out of 1 s, the fresh connection gives up after about 1 s and the kept
    // one after about 2 s, one for each attempt. The time bounds leave slack for a busy machine.
    for (bool kept : {false, true}) {
        std::vector<Script> scripts = silentNext(kept);
        if (kept) {
            scripts.push_back({readRequest(), stall()});  // the re-sent request, unanswered
        }
        ScriptedServer server(scripts);
        Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
        httpSetRecvTimeout(&client.conn, 1);
        if (kept) {
            exchangeKept(client);
        }
        const auto start = Clock::now();
        HttpReply r;
        EXPECT_EQ(exchange(client, "/b", &r), -1) << kept;
        const double took = secondsSince(start);
        EXPECT_GE(took, kept ? 1.9 : 0.9) << kept;
        EXPECT_LT(took, kept ? 3.5 : 2.5) << kept;
        EXPECT_EQ(client.conn.socket, -1);
        // On the kept path the server sees /a once and /b twice, three requests over two
        // connections. On the fresh path the single /b is all.
        EXPECT_EQ(server.requests().size(), kept ? 3u : 1u);
        if (kept) {
            EXPECT_FALSE(client.conn.lastPath.has_value()) << "a re-sent path goes once";
        }
        EXPECT_EQ(server.stop(), kept ? 2 : 1) << kept;
    }
}

// A kept connection that this side closed between two requests is not kept: the next request
// connects afresh at once.
TEST(HttpRequest, KeptConnectionClosedHereConnectsAfresh) {
    const std::string ok = reply("HTTP/1.1", 200, {}, "ok");
    // Both scripts stall after their answer, so the server never ends a connection first and only
    // the client's own close is under test.
    ScriptedServer server({{readRequest(), send(ok), stall()}, {readRequest(), send(ok), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
    for (const char* path : {"/a", "/b"}) {
        HttpReply r;
        ASSERT_EQ(exchange(client, path, &r), 0) << path;
        char body[4];
        ASSERT_EQ(httpReadBody(&client.conn, &r, body, 3), 2);
        // The connection is still marked as kept just before it is closed, so the close itself has
        // to make the next request connect anew.
        ASSERT_NE(client.conn.state & CONN_ALIVE, 0);
        httpClose(&client.conn);
    }
    EXPECT_EQ(server.requests().size(), 2u) << "each request went out once";
    EXPECT_EQ(server.stop(), 2);
}

// Reading without a request before it leaves no stored path, so there is nothing that could be
// sent again and the read must fail instead of trying.
TEST(HttpReadReply, NothingToResendFails) {
    ScriptedServer server({{closeConn()}});
    Client client(server.port());
    ASSERT_EQ(httpConnect(&client.conn), 0);
    // Sets by hand the state of a kept connection, the one in which a close by the peer would
    // otherwise lead to a re-send.
    client.conn.state = CONN_ALIVE;
    HttpReply r;
    EXPECT_EQ(httpReadReply(&client.conn, &r), -1);
    // Both flags are cleared, so a failed read leaves neither a connection believed alive nor a
    // re-send pending.
    EXPECT_EQ(client.conn.state & (CONN_ALIVE | CONN_RESEND), 0);
    EXPECT_EQ(httpReadReply(nullptr, &r), -1);
    EXPECT_EQ(httpReadReply(&client.conn, nullptr), -1);
}

// A worker blocked on its reply is released by a close from another thread, and the request
// is not re-sent, also on a kept connection.
TEST(HttpReadReply, CloseFromAnotherThreadFailsTheRead) {
    for (bool kept : {false, true}) {
        ScriptedServer server(silentNext(kept));
        Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
        if (kept) {
            exchangeKept(client);
        }
        // Sent before the second thread starts, so the request is out and only the wait for the
        // reply can be interrupted.
        ASSERT_EQ(httpGet(&client.conn, "/b"), 0);
        std::thread closer([&] {
            // The close has to come after the server has the request. On the kept path the
            // answered /a already counts as one, so waiting for fewer than two would return at
            // once.
            server.waitRequests(kept ? 2 : 1);
            httpClose(&client.conn);
        });
        HttpReply r;
        EXPECT_EQ(httpReadReply(&client.conn, &r), -1) << kept;
        closer.join();
        // A count of one shows that a close made on this side is not mistaken for a dead
        // connection, which would have been replaced by a new one.
        EXPECT_EQ(server.stop(), 1) << kept;
    }
}

// A re-send whose new connection fails ends the read at once.
TEST(HttpReadReply, FailedResendFails) {
    // A socket pair plays the kept connection, while the client's configured port refuses
    // connections. The read on the old socket and the new connect can therefore fail independently
    // of each other.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Client client(refusedPort(), HTTP_KEEPALIVE);
    httpSetConnectTimeout(&client.conn, 1);
    ASSERT_EQ(httpAttachSocket(&client.conn, sv[0]), 0);
    ::close(sv[1]);  // the kept connection is found closed by the peer
    client.conn.state = CONN_ALIVE;
    // No request went through httpGet, so the path is supplied by hand. Without it the read would
    // fail for lack of anything to re-send and never try the new connection.
    client.conn.lastPath = "/a";
    HttpReply r;
    EXPECT_EQ(httpReadReply(&client.conn, &r), -1);
    EXPECT_EQ(client.conn.socket, -1);
    EXPECT_EQ(client.conn.state & (CONN_ALIVE | CONN_RESEND), 0);
    // The stored path is used up by the attempt even when the connect fails, so a later read
    // cannot send it again.
    EXPECT_FALSE(client.conn.lastPath.has_value());
}

// One body and the result of reading it. A positive result is the number of bytes stored, 0 means
// that the declared body does not fit the buffer, and -1 is a failure.
struct BodyCase {
    const char* name;
    Script script;  // after the request
    int32_t bufferLength;
    int expected;
    // Compared only when the result is positive, so it has no effect in the cases that expect 0 or
    // -1.
    std::string stored;
    bool socketOpenAfter;
};

// Without a length, the body ends at the peer's close or when the buffer is full, and line ends
// count as ordinary bytes: "ab\r\ncd\nefg" is ten. With a length, an orderly close after 4 of 10
// bytes still yields 4, but a reset yields -1. Asking for a body of declared length zero also
// yields -1 and closes the connection, even on a 1.1 reply.
TEST(HttpReadBody, StoresTheDeclaredBytes) {
    const std::string noLength = "HTTP/1.0 200 OK\r\n\r\n";
    const BodyCase cases[] = {
        {"exact body",
         {send(reply("HTTP/1.0", 200, {}, "0123456789")), closeConn()},
         10,
         10,
         "0123456789",
         false},
        {"declared longer than the buffer",
         {send(reply("HTTP/1.1", 200, {}, std::string(100, 'z'))), stall()},
         50,
         0,
         "",
         true},
        {"no length, peer closes after four",
         {send(noLength + "abcd"), closeConn()},
         10,
         4,
         "abcd",
         false},
        {"no length, lines until full",
         {send(noLength + "ab\r\ncd\nefghijkl"), stall()},
         10,
         10,
         "ab\r\ncd\nefg",
         false},
        {"cut in the body",
         {send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd"), closeConn()},
         20,
         4,
         "abcd",
         false},
        {"reset in the body",
         {send("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcd"), resetConn()},
         20,
         -1,
         "",
         false},
        {"declared zero", {send(reply("HTTP/1.1", 200, {}, "")), stall()}, 20, -1, "", false},
        {"kept body leaves the socket open",
         {send(reply("HTTP/1.1", 200, {}, "abc")), stall()},
         20,
         3,
         "abc",
         true},
    };
    for (const auto& tc : cases) {
        Script script = {readRequest()};
        script.insert(script.end(), tc.script.begin(), tc.script.end());
        ScriptedServer server({script});
        Client client(server.port(), HTTP_KEEPALIVE);
        HttpReply r;
        ASSERT_EQ(exchange(client, "/a", &r), 0) << tc.name;
        // Waiting for the end of the script puts the reset before the body is read, so the result
        // does not depend on timing. The comparison goes through std::string because the name is a
        // plain pointer.
        if (tc.name == std::string("reset in the body")) {
            server.waitFinished(0);
        }
        // One byte more than the length passed, for a terminator. The Q filling makes sure that
        // any zero found later was written by httpReadBody.
        std::vector<char> buffer(static_cast<std::size_t>(tc.bufferLength) + 1, 'Q');
        int got = httpReadBody(&client.conn, &r, buffer.data(), tc.bufferLength);
        EXPECT_EQ(got, tc.expected) << tc.name;
        if (got > 0) {
            EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(got)), tc.stored)
                << tc.name;
            // The terminator is checked only when the body is shorter than the buffer. When ten
            // bytes fill a length of ten, nothing is asserted about the byte after them.
            if (got < tc.bufferLength) {
                EXPECT_EQ(buffer[static_cast<std::size_t>(got)], '\0') << tc.name;
            }
        }
        // Applies to the reset case, where 10 declared bytes lie within the buffer of 20. The case
        // of declared length zero has nothing to clear and is left out by the second condition.
        if (got < 0 && r.contentLength > 0) {
            // The part the body would have filled is cleared again.
            for (int i = 0; i < r.contentLength; ++i) {
                EXPECT_EQ(buffer[static_cast<std::size_t>(i)], '\0') << tc.name;
            }
        }
        EXPECT_EQ(client.conn.socket >= 0, tc.socketOpenAfter) << tc.name;
    }
}

// On a connection that stays open no end of stream marks the short body, so after 5 of 20 bytes
// the reader waits until the time-out. The connection is then closed, because late bytes of this
// body could be taken for the next reply.
TEST(HttpReadBody, WrongLengthOnAKeptConnectionTimesOut) {
    ScriptedServer server(
        {{readRequest(), send("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\nshort"), stall()}});
    Client client(server.port(), HTTP_KEEPALIVE);
    httpSetRecvTimeout(&client.conn, 1);
    HttpReply r;
    ASSERT_EQ(exchange(client, "/a", &r), 0);
    char buffer[33];
    EXPECT_EQ(httpReadBody(&client.conn, &r, buffer, 32), -1);
    EXPECT_EQ(client.conn.socket, -1);
}

// A buffer length of zero is refused like a null pointer, so it does not return the 0 that means a
// body too long for the buffer.
TEST(HttpReadBody, RejectsMissingArguments) {
    HttpConnection c;
    HttpReply r;
    char buffer[4];
    EXPECT_EQ(httpReadBody(nullptr, &r, buffer, 3), -1);
    EXPECT_EQ(httpReadBody(&c, nullptr, buffer, 3), -1);
    EXPECT_EQ(httpReadBody(&c, &r, nullptr, 3), -1);
    EXPECT_EQ(httpReadBody(&c, &r, buffer, 0), -1);
}

}  // namespace
}  // namespace tespview::test
