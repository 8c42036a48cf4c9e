// A transport record set up for a loopback peer, released at the end of the test.
#pragma once

#include <cstdint>

#include "http/Http.h"

namespace tespview::test {

struct Client {
    explicit Client(int port, uint16_t options = 0, const char* host = "127.0.0.1") {
        ok = httpInit(&conn, host, port) == 0;
        conn.options = options;
    }
    ~Client() {
        httpClose(&conn);
        httpRelease(&conn);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    HttpConnection conn;
    bool ok = false;
};

}  // namespace tespview::test
