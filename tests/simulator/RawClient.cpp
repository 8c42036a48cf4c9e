// Plain-socket HTTP client of the simulator tests.
#include "tests/simulator/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace tespview::simulator::test {

// Speaks just enough HTTP over a loopback socket to show a test exactly what the server sent. A
// request goes out through send() or get(); read() then collects bytes with fill() until the
// header block and body are there and splits them into a reply. Bytes beyond that reply stay in
// buffer_ for the next read(), so a connection can be reused. The reply's lookup methods work on
// the stored headers and body and return a null pointer, -1 or empty text when nothing matches.
const std::string* RawReply::header(const std::string& name) const {
    for (const auto& h : headers) {
        // Stored names are lower-case and the match is exact, so callers must ask in lower case.
        if (h.first == name) {
            return &h.second;
        }
    }
    return nullptr;
}

int RawReply::intHeader(const std::string& name) const {
    const std::string* v = header(name);
    return v ? std::atoi(v->c_str()) : -1;
}

std::string RawReply::value(const std::string& key) const {
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        if (end == std::string::npos) {
            // A last line without a line end still counts.
            end = body.size();
        }
        std::string line = body.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Including '=' keeps "i1" from matching "i10=1".
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
        pos = end + 1;
    }
    return {};
}

RawClient::~RawClient() {
    close();
}

bool RawClient::connect(int port) {
    // A client can be connected again at any time; the old socket goes first so that it does not
    // leak.
    close();
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close();
        return false;
    }
    // Leftover bytes of the old connection must not be taken for the next reply.
    buffer_.clear();
    eof_ = false;
    reset_ = false;
    return true;
}

void RawClient::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool RawClient::send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a
        // SIGPIPE that would end the test program.
        ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Does at most one receive. False can mean a timeout, the end or an error; eof_ tells the timeout
// apart from the others.
bool RawClient::fill(int timeoutMs) {
    if (fd_ < 0 || eof_) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == ECONNRESET) {
        reset_ = true;
    }
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

RawReply RawClient::read(int timeoutMs) {
    RawReply reply;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
        if (!fill(timeoutMs)) {
            // What did arrive is kept in head, and ok stays false.
            reply.head = buffer_;
            buffer_.clear();
            return reply;
        }
    }
    // Keeps the line end of the last header, so the loop below finds one for every line.
    reply.head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    std::size_t lineEnd = reply.head.find("\r\n");
    std::string statusLine = reply.head.substr(0, lineEnd);
    // "HTTP/1.1 200" is 12 characters long, with the code at index 9.
    if (statusLine.compare(0, 5, "HTTP/") != 0 || statusLine.size() < 12) {
        return reply;
    }
    reply.status = std::atoi(statusLine.c_str() + 9);
    std::size_t pos = lineEnd + 2;
    while (pos < reply.head.size()) {
        std::size_t e = reply.head.find("\r\n", pos);
        std::string line = reply.head.substr(pos, e - pos);
        pos = e + 2;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        std::size_t v = line.find_first_not_of(' ', colon + 1);
        reply.headers.emplace_back(name, v == std::string::npos ? "" : line.substr(v));
    }
    reply.ok = true;
    int length = reply.intHeader("content-length");
    // A 304 never has a body, so waiting for one would only run into the timeout.
    if (reply.status == 304) {
        reply.bodyComplete = true;
        return reply;
    }
    if (length < 0) {
        while (fill(timeoutMs)) {
        }
        reply.body = buffer_;
        buffer_.clear();
        // The loop also stops on a timeout, so only an orderly close counts as complete.
        reply.bodyComplete = eof_ && !reset_;
        return reply;
    }
    while (buffer_.size() < static_cast<std::size_t>(length) && fill(timeoutMs)) {
    }
    // Takes no more than the declared length; anything after it belongs to the next reply.
    std::size_t take = std::min(buffer_.size(), static_cast<std::size_t>(length));
    reply.body = buffer_.substr(0, take);
    buffer_.erase(0, take);
    reply.bodyComplete = take == static_cast<std::size_t>(length);
    return reply;
}

bool RawClient::closedByPeer(int timeoutMs) {
    // Data still arriving is read into the buffer first, and the time limit starts anew with each
    // piece.
    while (fill(timeoutMs)) {
    }
    return eof_;
}

RawReply RawClient::get(const std::string& target, const std::string& extraHeaders) {
    if (!send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n")) {
        return {};
    }
    return read();
}

}  // namespace tespview::simulator::test
