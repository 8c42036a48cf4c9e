// The far end of a connection for exchange tests: canned replies written ahead, requests read
// back afterwards. Both ends live on the test's thread; replies must fit the socket buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/Http.h"

namespace tespview::protocol::test {

// One reply as the camera server writes it.
struct CannedReply {
    int status = 200;
    int serverStatus = 0;  // -1: no "tessaline-status:" header
    int notice = -1;       // -1: no "tessaline-notice:" header
    int channel = -1;      // -1: no "tessaline-channel:" header
    std::string contentType = "text/plain";
    std::string body;
    int contentLength = -2;  // -2: the body's length; -1: no header
    std::string text() const;
};

class ScriptedPeer {
  public:
    // Attaches one end of a socket pair to the connection as a kept-alive socket.
    explicit ScriptedPeer(HttpConnection& conn);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    void reply(const CannedReply& reply) { send(reply.text()); }
    void send(const std::string& bytes);
    // Ends the peer's side: the client then reads an orderly close.
    void hangUp();
    // Paths of the request lines received so far.
    std::vector<std::string> paths();
    // Everything received so far, also what paths() already returned.
    const std::string& received();

  private:
    void drain();

    int fd_ = -1;
    std::string received_;
};

}  // namespace tespview::protocol::test
