// Request texts byte for byte, their limits, unsafe caller texts and the credentials token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"

namespace tespview::test {
namespace {

// An empty 200 reply is enough for the scripts here, since the tests judge what the client sent.
// Its declared length of zero completes the exchange without a body to read.
const std::string kOk = reply("HTTP/1.1", 200, {}, "");

// Three input bytes become four characters, and a last group of one or two bytes is padded with
// "==" or "=". The input with bytes above 127 guards against sign extension: ff fe fd splits into
// the values 63, 63, 59 and 61, which are "//79".
TEST(Base64, EncodesTheStandardVectors) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"user:pass", "dXNlcjpwYXNz"},
                 {"\xff\xfe\xfd", "//79"}};
    for (auto& tc : cases) {
        // The encoder is given no size, so the caller must provide four characters for each
        // started group of three bytes plus the terminator. The longest input here has 9 bytes and
        // needs 13.
        char out[32];
        base64Encode(tc.in, out);
        EXPECT_STREQ(out, tc.out) << tc.in;
    }
}

// Storing credentials does not switch them on: the caller sets HTTP_AUTH separately. The token
// encodes user and password joined by a colon, and a later call replaces the earlier token.
TEST(HttpSetAuth, StoresTheTokenAndLeavesTheOptionAlone) {
    HttpConnection c;
    ASSERT_EQ(httpInit(&c, "127.0.0.1", 80), 0);
    EXPECT_EQ(httpSetAuth(&c, "admin", "secret"), 0);
    EXPECT_EQ(c.authToken, "YWUkaM59x0YpbvG0");
    EXPECT_EQ(c.options & HTTP_AUTH, 0);
    EXPECT_EQ(httpSetAuth(&c, "a", "b"), 0);
    EXPECT_EQ(c.authToken, "YTpi");
    EXPECT_EQ(httpSetAuth(&c, nullptr, "b"), -1);
    EXPECT_EQ(httpSetAuth(&c, "a", nullptr), -1);
    EXPECT_EQ(httpSetAuth(nullptr, "a", "b"), -1);
    EXPECT_EQ(httpSetUserAgent(nullptr, "x"), -1);
    EXPECT_EQ(httpSetUserAgent(&c, nullptr), -1);
    EXPECT_EQ(httpSetUserAgent(&c, "Agent/1"), 0);
    // The header line is stored complete with its CR LF, ready to be put into a request as it is.
    EXPECT_EQ(c.userAgentLine, "User-Agent: Agent/1\r\n");
    httpRelease(&c);
}

// One request and its exact text. A null agent or token means that it is not set. The token is
// given already encoded.
struct RequestCase {
    const char* name;
    uint16_t options;
    const char* agent;
    const char* token;
    const char* path;
    const char* body;      // null: GET
    std::string expected;  // with PORT standing for the server's port
};

// Starting each search from the beginning still ends, because the digits put in can never form the
// placeholder again.
std::string withPort(std::string text, int port) {
    for (auto at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
        text.replace(at, 4, std::to_string(port));
    }
    return text;
}

// Only what departs from the version's default is announced: 1.0 says keep-alive when it wants to
// persist, 1.1 says close when it does not. The Host header goes out with 1.1 only. Credentials
// need both the option bit and a token, and either one alone adds nothing.
TEST(HttpRequest, ComposesTheTextForEachCombinationOfOptions) {
    const RequestCase cases[] = {
        {"1.0 plain", 0, nullptr, nullptr, "/a", nullptr, "GET /a HTTP/1.0\r\n\r\n"},
        {"1.0 keep-alive with agent", HTTP_KEEPALIVE, "Tesp-SDKViewer/001", nullptr, "/a", nullptr,
         "GET /a HTTP/1.0\r\nConnection: keep-alive\r\nUser-Agent: Tesp-SDKViewer/001\r\n\r\n"},
        {"1.1 keep-alive", HTTP_VERSION11 | HTTP_KEEPALIVE, nullptr, nullptr, "/x?y=1", nullptr,
         "GET /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:PORT\r\n\r\n"},
        {"1.1 without keep-alive", HTTP_VERSION11, "A", nullptr, "/a", nullptr,
         "GET /a HTTP/1.1\r\nConnection: close\r\nHost: 127.0.0.1:PORT\r\nUser-Agent: A\r\n\r\n"},
        {"credentials", HTTP_KEEPALIVE | HTTP_AUTH, "A", "dXNlcjpwYXNz", "/a", nullptr,
         "GET /a HTTP/1.0\r\nConnection: keep-alive\r\nUser-Agent: A\r\n"
         "Authorization: Basic dXNlcjpwYXNz\r\n\r\n"},
        {"auth bit without a token", HTTP_AUTH, nullptr, nullptr, "/a", nullptr,
         "GET /a HTTP/1.0\r\n\r\n"},
        {"token without the auth bit", 0, nullptr, "dXNlcjpwYXNz", "/a", nullptr,
         "GET /a HTTP/1.0\r\n\r\n"},
        {"post of five bytes", HTTP_KEEPALIVE, nullptr, nullptr, "/p", "hello",
         "POST /p HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\nhello"},
        {"empty post", 0, nullptr, nullptr, "/p", "",
         "POST /p HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& tc : cases) {
        ScriptedServer server({{readRequest(), send(kOk), closeConn()}});
        Client client(server.port(), tc.options);
        ASSERT_TRUE(client.ok);
        if (tc.agent != nullptr) {
            ASSERT_EQ(httpSetUserAgent(&client.conn, tc.agent), 0);
        }
        if (tc.token != nullptr) {
            // Set directly, so the expected text does not depend on the encoder and a token can be
            // present without the option bit.
            client.conn.authToken = tc.token;
        }
        // A null body and an empty one differ: null makes a GET, while "" makes a POST that
        // declares a length of 0.
        int r = tc.body == nullptr ? httpGet(&client.conn, tc.path)
                                   : httpRequest(&client.conn, tc.path, tc.body,
                                                 static_cast<int32_t>(std::strlen(tc.body)));
        ASSERT_EQ(r, 0) << tc.name;
        HttpReply reply;
        EXPECT_EQ(httpReadReply(&client.conn, &reply), 0) << tc.name;
        EXPECT_EQ(reply.status, 200);
        ASSERT_EQ(server.requests().size(), 1u) << tc.name;
        EXPECT_EQ(server.requests()[0], withPort(tc.expected, server.port())) << tc.name;
        // The path stays stored after a normal exchange, ready for a re-send if the connection
        // later proves dead.
        EXPECT_EQ(client.conn.lastPath.value_or(""), tc.path) << tc.name;
    }
}

// Through a proxy the request line carries the camera server's absolute URL, and the Host
// header names the camera server, not the proxy (here the scripted peer plays the proxy); an
// IPv6 literal goes into both in brackets.
TEST(HttpRequest, ProxiedTextsNameTheServer) {
    // Through a proxy, a 1.0 request asks for persistence with Proxy-Connection, while 1.1 without
    // keep-alive still sends Connection: close. An address that already has brackets does not get
    // a second pair.
    struct Case {
        const char* host;
        uint16_t options;
        std::string expected;
    } cases[] = {
        {"localhost", HTTP_KEEPALIVE,
         "GET http://localhost:80/a HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"},
        {"localhost", 0, "GET http://localhost:80/a HTTP/1.0\r\n\r\n"},
        {"localhost", HTTP_VERSION11 | HTTP_KEEPALIVE,
         "GET http://localhost:80/a HTTP/1.1\r\nHost: localhost:80\r\n\r\n"},
        {"localhost", HTTP_VERSION11,
         "GET http://localhost:80/a HTTP/1.1\r\nConnection: close\r\nHost: localhost:80\r\n\r\n"},
        {"::1", HTTP_VERSION11 | HTTP_KEEPALIVE,
         "GET http://[::1]:80/a HTTP/1.1\r\nHost: [::1]:80\r\n\r\n"},
        {"[::1]", HTTP_KEEPALIVE,
         "GET http://[::1]:80/a HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n"},
        // A name only the proxy can resolve still goes out whole.
        {"camera.tespview.invalid", HTTP_VERSION11 | HTTP_KEEPALIVE,
         "GET http://camera.tespview.invalid:80/a HTTP/1.1\r\n"
         "Host: camera.tespview.invalid:80\r\n\r\n"},
    };
    for (const auto& tc : cases) {
        ScriptedServer proxy({{readRequest(), send(kOk), closeConn()}});
        // The result of the setup is not asserted, because one of the hosts cannot be resolved
        // here. Port 80 appears only in the texts, as the connection goes to the proxy.
        Client client(80, 0, tc.host);
        ASSERT_EQ(httpSetProxy(&client.conn, "127.0.0.1", proxy.port()), 0);
        // Added to the bits already present, so nothing set up to this point is lost.
        client.conn.options |= tc.options;
        ASSERT_EQ(httpGet(&client.conn, "/a"), 0) << tc.host;
        HttpReply reply;
        EXPECT_EQ(httpReadReply(&client.conn, &reply), 0);
        ASSERT_EQ(proxy.requests().size(), 1u);
        EXPECT_EQ(proxy.requests()[0], tc.expected);
    }
}

// Without a proxy, a name that does not resolve fails at the connect and nothing is sent.
TEST(HttpRequest, UnresolvedNameWithoutProxyFails) {
    // The top-level name "invalid" is reserved and never resolves, so the test does not depend on
    // the network it runs in.
    Client client(80, HTTP_KEEPALIVE, "camera.tespview.invalid");
    EXPECT_FALSE(client.ok);
    EXPECT_EQ(httpGet(&client.conn, "/a"), -1);
    EXPECT_EQ(client.conn.socket, -1);
}

// The documented limits: a request text of 4095 characters goes out and one of 4096 does not;
// httpGetf takes paths of up to 2047 characters.
TEST(HttpRequest, LengthLimits) {
    // "GET " + path + " HTTP/1.0\r\n" + "\r\n" is the path plus 17 characters.
    const struct {
        // Adding the 17 fixed characters gives 4078 + 17 = 4095, the longest text sent, and 4079 +
        // 17 = 4096, the first one refused.
        std::size_t pathLength;
        bool sent;
    } cases[] = {{4078, true}, {4079, false}};
    for (const auto& tc : cases) {
        ScriptedServer server({{readRequest(), send(kOk), closeConn()}});
        Client client(server.port());
        const std::string path = "/" + std::string(tc.pathLength - 1, 'a');
        EXPECT_EQ(httpGet(&client.conn, path.c_str()), tc.sent ? 0 : -1) << tc.pathLength;
        if (tc.sent) {
            // httpGet returns once the text is sent, perhaps before the server has read it, so the
            // recorded request must be waited for.
            server.waitRequests(1);
            EXPECT_EQ(server.requests()[0].size(), 4095u);
        } else {
            // A refused request leaves no path behind, so a later read cannot send it.
            EXPECT_FALSE(client.conn.lastPath.has_value());
            EXPECT_EQ(server.stop(), 0) << "no connection for a text that cannot be sent";
        }
    }
    ScriptedServer server({{readRequest(), send(kOk), closeConn()}});
    Client client(server.port());
    // With the slash the path has 2047 characters and just fits. The further digit in the second
    // call makes it 2048, which is refused and not cut short.
    const std::string path(2046, 'b');
    EXPECT_EQ(httpGetf(&client.conn, "/%s", path.c_str()), 0);
    server.waitRequests(1);
    EXPECT_EQ(server.requests()[0], "GET /" + path + " HTTP/1.0\r\n\r\n");
    EXPECT_EQ(httpGetf(&client.conn, "/%s%d", path.c_str(), 7), -1);
    EXPECT_EQ(httpGetf(&client.conn, nullptr), -1);
    EXPECT_EQ(httpGetf(nullptr, "/a"), -1);
}

TEST(HttpRequest, FormatsPathsPrintfStyle) {
    ScriptedServer server({{readRequest(), send(kOk), closeConn()}});
    Client client(server.port());
    ASSERT_EQ(httpGetf(&client.conn, "/-pnhttp-01-/cmd?id=%d&n=%s", 42, "x"), 0);
    server.waitRequests(1);
    EXPECT_EQ(server.requests()[0], "GET /-pnhttp-01-/cmd?id=42&n=x HTTP/1.0\r\n\r\n");
}

// Control characters from callers never reach the wire: they are refused before anything
// is sent.
TEST(HttpRequest, RefusesControlCharactersFromCallers) {
    // The server has no scripts, and the count of zero connections at the end shows that each
    // refusal came before connecting.
    ScriptedServer server({});
    {
        Client client(server.port(), HTTP_AUTH);
        EXPECT_EQ(httpGet(&client.conn, "/a\r\nX-Injected: 1"), -1);
        EXPECT_EQ(httpGet(&client.conn, "/a\n"), -1);
        EXPECT_EQ(httpGet(&client.conn, "/a\x01"), -1);
        EXPECT_EQ(httpGet(&client.conn, "/a\x7f"), -1);
        // The format itself is harmless and the carriage return comes in through the argument, so
        // the check has to run on the formatted path.
        EXPECT_EQ(httpGetf(&client.conn, "/a%c", '\r'), -1);
        EXPECT_EQ(httpGet(&client.conn, nullptr), -1);
        EXPECT_EQ(httpGet(nullptr, "/a"), -1);
        EXPECT_EQ(httpSetUserAgent(&client.conn, "Agent\r\nX-Injected: 1"), -1);
        EXPECT_EQ(httpSetUserAgent(&client.conn, "Agent\t1"), -1);
        // A refused text leaves the stored line as it was, here empty, and the same holds for the
        // token below.
        EXPECT_TRUE(client.conn.userAgentLine.empty());
        EXPECT_EQ(httpSetAuth(&client.conn, "user\r\n", "pw"), -1);
        EXPECT_EQ(httpSetAuth(&client.conn, "user", "p\nw"), -1);
        EXPECT_TRUE(client.conn.authToken.empty());
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(HttpRequest, ConnectFailureIsReported) {
    Client client(refusedPort());
    // Bounds the test to about a second should the connect hang instead of being refused at once.
    httpSetConnectTimeout(&client.conn, 1);
    EXPECT_EQ(httpGet(&client.conn, "/a"), -1);
    EXPECT_EQ(client.conn.socket, -1);
}

}  // namespace
}  // namespace tespview::test
