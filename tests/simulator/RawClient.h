// Plain-socket HTTP client for the simulator tests: sends exact bytes, reads exact replies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tespview::simulator::test {

struct RawReply {
    bool ok = false;   // a status line and a complete header block arrived
    std::string head;  // status line and headers as received
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    bool bodyComplete = false;  // the declared length arrived (or the peer closed without one)

    const std::string* header(const std::string& name) const;
    int intHeader(const std::string& name) const;  // -1 when absent
    // Value of the first body line "key=value", or empty.
    std::string value(const std::string& key) const;
};

class RawClient {
  public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connect(int port);
    void close();
    bool send(const std::string& text);
    // Reads one reply; waits at most timeoutMs for each piece.
    RawReply read(int timeoutMs = 5000);
    // True when the server closed (or reset) the connection within timeoutMs.
    bool closedByPeer(int timeoutMs = 2000);
    // True when the last read failed with a connection reset.
    bool sawReset() const { return reset_; }

    // GET with HTTP/1.1 and keep-alive, then the reply.
    RawReply get(const std::string& target, const std::string& extraHeaders = {});

  private:
    bool fill(int timeoutMs);

    int fd_ = -1;
    std::string buffer_;
    bool reset_ = false;
    bool eof_ = false;
};

}  // namespace tespview::simulator::test
