// Requests through a real HTTP proxy (tinyproxy on loopback) reach the scripted server.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Client.h"
#include "ScriptedServer.h"
#include "http/Http.h"
#include "tests/support/Tinyproxy.h"

namespace tespview::test {
namespace {

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

TEST(HttpProxy, RequestsReachTheServerThroughTinyproxy) {
    if (!Tinyproxy::installed()) {
        GTEST_SKIP() << "tinyproxy is not installed";
    }
    const std::string ok =
        reply("HTTP/1.0", 200, {"tessaline-status: 0", "Content-Type: text/plain"},
              "connection_id=7\r\n");
    ScriptedServer server(std::vector<Script>(8, Script{answerAll(ok)}));
    Tinyproxy proxy;
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start";

    for (uint16_t version : {uint16_t{0}, HTTP_VERSION11}) {
        Client client(server.port(), HTTP_KEEPALIVE | HTTP_AUTH | version);
        ASSERT_EQ(httpSetProxy(&client.conn, "127.0.0.1", proxy.port()), 0);
        ASSERT_EQ(httpSetAuth(&client.conn, "user", "pw"), 0);
        // Two exchanges on one record: the second reuses the connection if the proxy kept
        // it, or connects again if it did not.
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(httpGet(&client.conn, "/-pnhttp-01-/OpenCameraServer"), 0);
            HttpReply r;
            ASSERT_EQ(httpReadReply(&client.conn, &r), 0) << version << " " << i;
            EXPECT_EQ(r.status, 200);
            EXPECT_EQ(r.serverStatus, 0);
            EXPECT_EQ(r.contentKind, REPLY_TEXT);
            char body[64];
            ASSERT_EQ(httpReadBody(&client.conn, &r, body, 63), 17);
            EXPECT_STREQ(body, "connection_id=7\r\n");
        }
    }
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& req : requests) {
        // The proxy turned our absolute URL back into the server's path and kept the Host
        // header and the credentials.
        EXPECT_EQ(req.rfind("GET /-pnhttp-01-/OpenCameraServer HTTP/1.", 0), 0u) << req;
        EXPECT_NE(lower(req).find("host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
                  std::string::npos)
            << req;
        EXPECT_NE(req.find("Authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos) << req;
    }
}

}  // namespace
}  // namespace tespview::test
