// The connection layer: init, connect with its waits, exact and line receives, closing.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"
#include "http/HttpTesting.h"

namespace tespview::test {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never steps back, so a change of the system time during a wait cannot falsify
// the measured span.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The record is dirtied before the call, so the checks show that init overwrites what an earlier
// use left behind and does not lean on the defaults of a fresh record.
TEST(HttpInit, ResetsTheRecordAndFormsTheServerUrl) {
    HttpConnection c;
    c.options = HTTP_AUTH;
    c.state = CONN_ALIVE;
    c.connectTimeout = 7;
    ASSERT_EQ(httpInit(&c, "127.0.0.1", 8080), 0);
    EXPECT_EQ(c.serverUrl, "http://127.0.0.1:8080");
    EXPECT_EQ(c.options, 0);
    EXPECT_EQ(c.state, 0);
    EXPECT_EQ(c.socket, -1);
    // Init leaves -1 in both time-outs, a value distinct from 0, which the connect tests below set
    // on purpose for a connect without a limit.
    EXPECT_EQ(c.connectTimeout, -1);
    EXPECT_EQ(c.recvTimeout, -1);
    EXPECT_TRUE(c.address != nullptr);
    // Release has to empty the URL and drop the address, so a released record no longer names a
    // peer.
    EXPECT_EQ(httpRelease(&c), 0);
    EXPECT_TRUE(c.serverUrl.empty());
    EXPECT_TRUE(c.address == nullptr);
}

TEST(HttpInit, RefusesMissingOrUnsafeArguments) {
    HttpConnection c;
    EXPECT_EQ(httpInit(nullptr, "127.0.0.1", 80), -1);
    EXPECT_EQ(httpInit(&c, nullptr, 80), -1);
    EXPECT_EQ(httpInit(&c, "", 80), -1);
    // The host ends up in the Host header, where a CR LF inside it would end the line and let the
    // rest pass as a header of its own. The space in the next case would split a proxied request
    // line in the same way.
    EXPECT_EQ(httpInit(&c, "127.0.0.1\r\nX-Injected: 1", 80), -1);
    EXPECT_EQ(httpInit(&c, "127.0.0.1 x", 80), -1);
    // Ports end at 65535, so these two calls probe one step beyond each end of the range.
    EXPECT_EQ(httpInit(&c, "127.0.0.1", 65536), -1);
    EXPECT_EQ(httpInit(&c, "127.0.0.1", -1), -1);
    EXPECT_EQ(httpSetProxy(nullptr, "127.0.0.1", 80), -1);
    EXPECT_EQ(httpSetConnectTimeout(nullptr, 1), -1);
    EXPECT_EQ(httpSetRecvTimeout(nullptr, 1), -1);
    EXPECT_EQ(httpRelease(nullptr), -1);
}

// How each spelling of a host is resolved and written into serverUrl (and so into the Host
// header and a proxied request line).
TEST(HttpInit, HostSpellings) {
    // Result, URL and address are separate columns because they do not move together: the
    // unresolvable name returns -1 and has no address, yet keeps its URL, while a malformed
    // spelling returns -1 and leaves the URL empty.
    const struct {
        const char* host;
        int result;
        const char* serverUrl;  // empty: refused before anything is formed
        bool address;
    } cases[] = {
        {"127.0.0.1", 0, "http://127.0.0.1:18767", true},
        {"::1", 0, "http://[::1]:18767", true},
        {"[::1]", 0, "http://[::1]:18767", true},
        {"[::ffff:127.0.0.1]", 0, "http://[::ffff:127.0.0.1]:18767", true},
        // A link-local address with its interface, the zone's "%" escaped in the URL.
        {"fe80::1%lo", 0, "http://[fe80::1%25lo]:18767", true},
        {"[fe80::1%25lo]", 0, "http://[fe80::1%25lo]:18767", true},
        {"[fe80::1%lo]", 0, "http://[fe80::1%25lo]:18767", true},
        {"fe80::1%", -1, "", false},
        {"fe80::1%lo/x", -1, "", false},
        {"[fe80::1%25]", -1, "", false},
        // A name only a proxy knows: the URL is formed all the same, with no address.
        {"camera.tespview.invalid", -1, "http://camera.tespview.invalid:18767", false},
        {"[::1", -1, "", false},
        {"::1]", -1, "", false},
        {"[camera]", -1, "", false},
        {"camera:80", -1, "", false},
        {"[]", -1, "", false},
        {"a[b", -1, "", false},
    };
    for (const auto& tc : cases) {
        HttpConnection c;
        EXPECT_EQ(httpInit(&c, tc.host, 18767), tc.result) << tc.host;
        EXPECT_EQ(c.serverUrl, tc.serverUrl) << tc.host;
        EXPECT_EQ(c.address != nullptr, tc.address) << tc.host;
        // Release also follows the spellings that were refused, so it has to cope with a record
        // that never got an address.
        httpRelease(&c);
    }
}

TEST(HttpSetProxy, TakesBracketedLiteralsAndKeepsTheServersUrl) {
    HttpConnection c;
    // Names under .invalid are reserved and never resolve, so init reports -1 here. The record is
    // still usable: the proxy set next supplies the address, and the URL goes on naming the
    // camera.
    EXPECT_EQ(httpInit(&c, "camera.tespview.invalid", 80), -1);
    EXPECT_EQ(httpSetProxy(&c, "[::1]", 3128), 0);
    EXPECT_TRUE(c.address != nullptr);
    EXPECT_EQ(c.serverUrl, "http://camera.tespview.invalid:80");
    // Brackets are accepted around an IPv6 literal only, for a proxy as for a server.
    EXPECT_EQ(httpSetProxy(&c, "[camera]", 3128), -1);
    httpRelease(&c);
}

TEST(HttpSetProxy, SetsTheBitEvenWhenResolutionFails) {
    HttpConnection c;
    ASSERT_EQ(httpInit(&c, "127.0.0.1", 80), 0);
    // Init has just stored the camera's address. The failing call must drop it as well as set the
    // bit, or the connect below would reach the camera without the proxy.
    EXPECT_EQ(httpSetProxy(&c, nullptr, 3128), -1);
    EXPECT_EQ(c.options & HTTP_PROXY, HTTP_PROXY);
    // A proxy that cannot be found never means the camera directly.
    EXPECT_TRUE(c.address == nullptr);
    EXPECT_EQ(httpConnect(&c), -1);
    // Each further attempt starts from a new init, which clears the proxy bit and resolves the
    // camera again, so the null address after the next failure is that call's own doing.
    ASSERT_EQ(httpInit(&c, "127.0.0.1", 80), 0);
    EXPECT_EQ(httpSetProxy(&c, "proxy.tespview.invalid", 3128), -1);
    EXPECT_TRUE(c.address == nullptr);
    ASSERT_EQ(httpInit(&c, "127.0.0.1", 80), 0);
    EXPECT_EQ(httpSetProxy(&c, "127.0.0.1", 3128), 0);
    EXPECT_EQ(c.serverUrl, "http://127.0.0.1:80");
    httpRelease(&c);
}

// No init ran, so this also pins what a fresh record holds: no address and the socket at -1.
TEST(HttpConnect, WithoutAddressFails) {
    HttpConnection c;
    EXPECT_EQ(httpConnect(&c), -1);
    EXPECT_EQ(c.socket, -1);
}

TEST(HttpConnect, ConnectsWithAndWithoutTimeout) {
    ScriptedServer server({{stall()}, {stall()}});
    // Zero connects without a limit and two with a limit in seconds; both must end with an open
    // socket.
    for (int timeout : {0, 2}) {
        Client client(server.port());
        httpSetConnectTimeout(&client.conn, timeout);
        EXPECT_EQ(httpConnect(&client.conn), 0) << timeout;
        EXPECT_GE(client.conn.socket, 0);
        // A second connect replaces the open socket.
        EXPECT_EQ(httpConnect(&client.conn), 0);
        EXPECT_GE(client.conn.socket, 0);
    }
}

TEST(HttpConnect, RefusedPortFailsWithinTheBudget) {
    // A refusal is an answer, so the connect returns -1 even with 0, where no limit would end the
    // wait.
    const int port = refusedPort();
    for (int timeout : {0, 1, 5}) {
        Client client(port);
        httpSetConnectTimeout(&client.conn, timeout);
        EXPECT_EQ(httpConnect(&client.conn), -1) << timeout;
        EXPECT_EQ(client.conn.socket, -1);
    }
}

TEST(HttpConnect, UnansweredConnectSpendsItsWaitsThenFails) {
    Blackhole hole;
    Client client(hole.port());
    // With a limit of 2 the waits add up to about two seconds. The check below asks for 1.9 to
    // leave a little room for timer rounding.
    httpSetConnectTimeout(&client.conn, 2);
    auto start = Clock::now();
    EXPECT_EQ(httpConnect(&client.conn), -1);
    // Two one-second waits were spent before giving up.
    EXPECT_GE(secondsSince(start), 1.9);
    EXPECT_EQ(client.conn.socket, -1);
}

TEST(HttpConnect, CloseFromAnotherThreadEndsAnUnlimitedConnect) {
    Blackhole hole;
    Client client(hole.port());
    httpSetConnectTimeout(&client.conn, 0);
    // The closer spins until the connecting thread has put its descriptor into the record. A close
    // before that would find no socket to end, and the connect, which has no limit, would go on
    // waiting.
    std::thread closer([&] {
        while (client.conn.socket < 0) {
            std::this_thread::yield();
        }
        httpClose(&client.conn);
    });
    EXPECT_EQ(httpConnect(&client.conn), -1);
    closer.join();
    EXPECT_EQ(client.conn.socket, -1);
}

// The result is the number of bytes stored: asked for 10, a peer that sends 4 and closes gives 4.
// With nothing stored it is -1, both for a close before the first byte and for a request of zero
// bytes, even though four are on their way.
TEST(HttpRecv, ExactCountsAndShortReads) {
    struct Case {
        const char* name;
        Script script;
        int32_t count;
        int expected;
        const char* bytes;
    } cases[] = {
        {"all ten", {send("0123456789"), stall()}, 10, 10, "0123456789"},
        {"four then close", {send("abcd"), closeConn()}, 10, 4, "abcd"},
        {"close before any byte", {closeConn()}, 10, -1, ""},
        {"zero bytes asked", {send("abcd"), stall()}, 0, -1, ""},
    };
    for (auto& tc : cases) {
        ScriptedServer server({tc.script});
        Client client(server.port());
        ASSERT_EQ(httpConnect(&client.conn), 0);
        char buf[16] = {};
        EXPECT_EQ(httpRecv(&client.conn, buf, tc.count), tc.expected) << tc.name;
        // The buffer is compared only when bytes were stored, as -1 cannot serve as a length.
        if (tc.expected > 0) {
            EXPECT_EQ(std::string(buf, static_cast<std::size_t>(tc.expected)), tc.bytes) << tc.name;
        }
    }
}

// In lower-case mode CR and LF are dropped and do not count; in raw mode they are stored and do. A
// line longer than the maximum goes on in the next read: "abcdefgh" with 5 gives "abcde", then
// "fgh". When the text fills the maximum exactly, as "abc" does with 3, the LF is still unread and
// the next read gives an empty line.
TEST(HttpRecvLine, LowerCaseAndRawModes) {
    struct Case {
        const char* name;
        std::string sent;
        bool lower;
        int32_t max;
        std::vector<std::string> lines;  // successive reads
    } cases[] = {
        {"header lower-cased", "Content-Length: 12\r\n", true, 4096, {"content-length: 12"}},
        {"raw keeps CR and LF", "ab\r\n", false, 4096, {"ab\r\n"}},
        {"CR does not count against the maximum", "a\rb\rc\n", true, 3, {"abc", ""}},
        {"long line continues", "abcdefgh\r\n", true, 5, {"abcde", "fgh"}},
        {"raw long line continues", "abcdefg\n", false, 4, {"abcd", "efg\n"}},
        {"only letters are folded", "X-Ab_Z[@]\n", true, 100, {"x-ab_z[@]"}},
        {"close ends a partial line", "tail", true, 100, {"tail", ""}},
    };
    for (auto& tc : cases) {
        ScriptedServer server({{send(tc.sent), closeConn()}});
        Client client(server.port());
        ASSERT_EQ(httpConnect(&client.conn), 0);
        for (const auto& expected : tc.lines) {
            // The largest maximum in the table is 4096, and the terminator needs one byte more.
            // The fill with 'Z' makes a missing terminator show up as extra text.
            char buf[4097];
            std::memset(buf, 'Z', sizeof buf);
            int r = httpRecvLine(&client.conn, buf, tc.max, tc.lower);
            // Zero stands for an empty line and for a close without further bytes alike, so the
            // result alone does not tell them apart.
            EXPECT_EQ(r, static_cast<int>(expected.size())) << tc.name;
            EXPECT_EQ(std::string(buf), expected) << tc.name;
        }
    }
}

TEST(HttpRecvLine, MaximumZeroStoresAnEmptyText) {
    ScriptedServer server({{send("abc\n"), stall()}});
    Client client(server.port());
    ASSERT_EQ(httpConnect(&client.conn), 0);
    // One byte is enough: the maximum does not include the terminator, which is written even when
    // it is 0.
    char buf[1] = {'x'};
    EXPECT_EQ(httpRecvLine(&client.conn, buf, 0, true), 0);
    EXPECT_EQ(buf[0], '\0');
}

TEST(HttpRecvLine, ResetBeforeTheFirstByteIsAnEmptyLine) {
    ScriptedServer server({{readRequest(), resetConn()}});
    Client client(server.port());
    ASSERT_EQ(httpConnect(&client.conn), 0);
    ASSERT_EQ(httpSend(&client.conn, "GET / HTTP/1.0\r\n\r\n", 18), 0);
    // Waiting for the script to end puts the reset before the read. The result is then 0 with an
    // empty text, where the same reset after some bytes gives -1 in the next test.
    server.waitFinished(0);
    char buf[64] = "junk";
    EXPECT_EQ(httpRecvLine(&client.conn, buf, 63, true), 0);
    EXPECT_STREQ(buf, "");
}

TEST(HttpRecvLine, ResetAfterSomeBytesFails) {
    ScriptedServer server({{readRequest(), send("HTT"), resetConn()}});
    Client client(server.port());
    ASSERT_EQ(httpConnect(&client.conn), 0);
    ASSERT_EQ(httpSend(&client.conn, "GET / HTTP/1.0\r\n\r\n", 18), 0);
    server.waitFinished(0);
    char buf[64];
    // A line broken off by a reset must not pass for a complete one, unlike a partial line ended
    // by an orderly close, which is returned as it stands.
    EXPECT_EQ(httpRecvLine(&client.conn, buf, 63, true), -1);
}

TEST(HttpReceive, TimeOutLeavesTheSocketOpen) {
    ScriptedServer server({{stall()}, {send("ab"), stall()}});
    {
        Client client(server.port());
        httpSetRecvTimeout(&client.conn, 1);
        ASSERT_EQ(httpConnect(&client.conn), 0);
        char buf[8];
        // Both receives run into the one-second limit on the same connection, so a time-out does
        // not spoil the socket for the next call. Closing it remains the caller's task, done here
        // by the end of the scope.
        EXPECT_EQ(httpRecv(&client.conn, buf, 4), -1);
        EXPECT_EQ(httpRecvLine(&client.conn, buf, 7, true), -1);
        EXPECT_GE(client.conn.socket, 0);
    }
    {
        // A peer that stops in the middle of a line is bounded by the same time-out.
        Client client(server.port());
        httpSetRecvTimeout(&client.conn, 1);
        ASSERT_EQ(httpConnect(&client.conn), 0);
        char buf[8];
        EXPECT_EQ(httpRecvLine(&client.conn, buf, 7, true), -1);
    }
}

TEST(HttpClose, IsHarmlessTwiceAndStopsLaterTraffic) {
    ScriptedServer server({{stall()}});
    Client client(server.port());
    // Nothing has been connected yet, and closing must still report success.
    EXPECT_EQ(httpClose(&client.conn), 0);
    ASSERT_EQ(httpConnect(&client.conn), 0);
    // The state is set by hand to show that close resets the socket only; code that looks at the
    // state after a close still finds the old value.
    client.conn.state = CONN_ALIVE;
    EXPECT_EQ(httpClose(&client.conn), 0);
    EXPECT_EQ(httpClose(&client.conn), 0);
    EXPECT_EQ(client.conn.socket, -1);
    EXPECT_EQ(client.conn.state, CONN_ALIVE);
    char buf[8];
    EXPECT_EQ(httpSend(&client.conn, "x", 1), -1);
    // Even an empty send fails on a closed connection, whereas on an open one it succeeds, as the
    // next test shows.
    EXPECT_EQ(httpSend(&client.conn, "x", 0), -1);
    EXPECT_EQ(httpRecv(&client.conn, buf, 1), -1);
    EXPECT_EQ(httpRecvLine(&client.conn, buf, 7, true), -1);
}

TEST(HttpSend, SendsEveryByte) {
    ScriptedServer server({{readRequest(), closeConn()}});
    Client client(server.port());
    ASSERT_EQ(httpConnect(&client.conn), 0);
    // A million bytes is more than a socket usually takes in one go, so the send has to carry on
    // after partial writes.
    std::string big =
        "POST / HTTP/1.0\r\nContent-Length: 1000000\r\n\r\n" + std::string(1000000, 'q');
    EXPECT_EQ(httpSend(&client.conn, big.data(), 0), 0);
    EXPECT_EQ(httpSend(&client.conn, big.data(), big.size()), 0);
    server.waitRequests(1);
    EXPECT_EQ(server.requests()[0], big);
}

// A receive blocked without a time-out is released at once by a close on another thread.
TEST(HttpClose, FromAnotherThreadReleasesABlockedReceive) {
    for (bool line : {false, true}) {
        ScriptedServer server({{readRequest(), stall()}});
        Client client(server.port());
        ASSERT_EQ(httpConnect(&client.conn), 0);
        ASSERT_EQ(httpSend(&client.conn, "GET / HTTP/1.0\r\n\r\n", 18), 0);
        std::thread closer([&] {
            // The close waits until the server has the request, by which time the receive is
            // blocked or about to start; in either case it must return -1.
            server.waitRequests(1);
            httpClose(&client.conn);
        });
        char buf[64];
        int r = line ? httpRecvLine(&client.conn, buf, 63, true) : httpRecv(&client.conn, buf, 10);
        closer.join();
        EXPECT_EQ(r, -1) << line;
        EXPECT_EQ(client.conn.socket, -1);
    }
}

// Exchanges on one thread while another keeps closing the connection: every step either
// works or fails cleanly, and no descriptor is closed under a receive.
TEST(HttpClose, RacesWithExchangesSafely) {
    const std::string ok = reply("HTTP/1.1", 200, {}, "body");
    // There are more scripts than the 300 exchanges because a close forces the next exchange onto
    // a new connection.
    std::vector<Script> scripts(400, Script{answerAll(ok)});
    ScriptedServer server(scripts);
    Client client(server.port(), HTTP_KEEPALIVE | HTTP_VERSION11);
    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done) {
            httpClose(&client.conn);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    int worked = 0;
    for (int i = 0; i < 300; ++i) {
        HttpReply r;
        // A failure in either step is expected when the closer gets in between; the next round
        // simply begins a new exchange.
        if (httpGet(&client.conn, "/a") != 0 || httpReadReply(&client.conn, &r) != 0) {
            continue;
        }
        char body[8];
        int n = httpReadBody(&client.conn, &r, body, 7);
        // The body has four bytes, so a result of 1 to 3 would mean that a cut body was handed
        // over as if it were good.
        EXPECT_TRUE(n == 4 || n == -1 || n == 0) << n;
        if (n == 4) {
            EXPECT_STREQ(body, "body");
            ++worked;
        }
    }
    // The flag has to be set before the join, or the closer would loop on and the join would never
    // return.
    done = true;
    closer.join();
    httpClose(&client.conn);
    // Without the closer every exchange would have worked; with it some still must.
    EXPECT_GT(worked, 0);
}

TEST(HttpAttachSocket, RunsOverASocketPair) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    HttpConnection c;
    EXPECT_EQ(httpAttachSocket(&c, -1), -1);
    // The record runs on this descriptor without init or connect, so no address is needed. From
    // here httpClose deals with sv[0], and the test closes only the other end itself.
    ASSERT_EQ(httpAttachSocket(&c, sv[0]), 0);
    EXPECT_EQ(c.socket, sv[0]);
    ASSERT_EQ(::send(sv[1], "hi\n", 3, 0), 3);
    char buf[8];
    // Raw mode counts the LF, so "hi" and its line end make 3.
    EXPECT_EQ(httpRecvLine(&c, buf, 7, false), 3);
    httpClose(&c);
    ::close(sv[1]);
}

}  // namespace
}  // namespace tespview::test
