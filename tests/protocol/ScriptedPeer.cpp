// Socket-pair peer for exchange tests.
#include "ScriptedPeer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "http/HttpTesting.h"

namespace tespview::protocol::test {

// Plays the server on one end of a socket pair while the client code uses the other on the same
// thread. A test writes its replies first, runs the command, then reads the requests back; the
// replies wait in the socket buffer meanwhile. text() turns a CannedReply into bytes, and its
// length field can be made to disagree with the body.
std::string CannedReply::text() const {
    std::string t = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
    if (serverStatus != -1)
        t += "tessaline-status: " + std::to_string(serverStatus) + "\r\n";
    if (notice != -1)
        t += "tessaline-notice: " + std::to_string(notice) + "\r\n";
    if (channel != -1)
        t += "tessaline-channel: " + std::to_string(channel) + "\r\n";
    if (!contentType.empty())
        t += "Content-Type: " + contentType + "\r\n";
    const int length = contentLength == -2 ? static_cast<int>(body.size()) : contentLength;
    if (length != -1)
        t += "Content-Length: " + std::to_string(length) + "\r\n";
    return t + "\r\n" + body;
}

ScriptedPeer::ScriptedPeer(HttpConnection& conn) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        throw std::runtime_error("socketpair");
    fd_ = fds[1];
    // Without this, drain() would block the only thread once the waiting bytes are read.
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    httpAttachSocket(&conn, fds[0]);
    // Marks the socket as open for reuse, so the client sends on it and does not connect to a
    // server.
    conn.state |= CONN_ALIVE;
}

ScriptedPeer::~ScriptedPeer() {
    if (fd_ >= 0)
        close(fd_);
}

void ScriptedPeer::send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        // A full buffer also ends here, since the socket does not block.
        if (n <= 0)
            throw std::runtime_error("reply does not fit the socket buffer");
        at += static_cast<std::size_t>(n);
    }
}

void ScriptedPeer::hangUp() {
    // Closes one direction only, so requests can still be read afterwards.
    shutdown(fd_, SHUT_WR);
}

void ScriptedPeer::drain() {
    char buffer[4096];
    for (;;) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        received_.append(buffer, static_cast<std::size_t>(n));
    }
}

const std::string& ScriptedPeer::received() {
    drain();
    return received_;
}

std::vector<std::string> ScriptedPeer::paths() {
    drain();
    std::vector<std::string> paths;
    std::size_t at = 0;
    while (at < received_.size()) {
        const std::size_t end = received_.find("\r\n\r\n", at);
        const std::string request = received_.substr(at, end - at);
        const std::size_t space = request.find(' ');
        const std::size_t version = request.find(" HTTP/", space + 1);
        // Takes what stands between the method and the version: "GET /a HTTP/1.1" gives "/a".
        paths.push_back(request.substr(space + 1, version - space - 1));
        if (end == std::string::npos)
            break;
        at = end + 4;
    }
    return paths;
}

}  // namespace tespview::protocol::test
