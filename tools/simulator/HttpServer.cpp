// Listening socket, one thread per connection, request parsing and reply writing.
#include "tools/simulator/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tespview::simulator {

namespace {

// Checked twice in readHeaderBlock: on a finished block, and on a buffer that has not yet shown a
// blank line, so endless headers cannot grow memory without bound.
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr long kMaxPostBody = 1 << 20;
// Longest single wait in the header and stall loops before they look at the stop flag again.
constexpr int kSliceMs = 50;

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // plain char can hold for bytes above 0x7f.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips blanks at both ends and also a carriage return at the tail. For two spaces, "a b" and a
// tab, b is 2 and e is 4, so three characters are kept. All-blank input gives an empty string.
std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            // Unlisted codes still get a word, so the status line keeps its three parts.
            return "Status";
    }
}

// Loops because send may take just part of the data. Returns false once the peer can no longer be
// written to; by then some bytes may already have gone out.
bool sendAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process.
        ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes the next close send a reset instead of an orderly end.
void armReset(int fd) {
    // Linger switched on with a time of zero makes close drop unsent data and send RST. It takes
    // effect at the close in serve, so the caller must return without reusing the connection.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Lets a handler ask whether its client is still there. It borrows the descriptor and the server's
// stop flag, so it must not outlive the serve call that made it.
class SocketExchange : public HttpExchange {
  public:
    SocketExchange(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
    bool clientGone() override {
        // A stopping server counts as a lost client, so one check ends a waiting handler in both
        // cases.
        if (stopping_.load()) {
            return true;
        }
        pollfd p{fd_, POLLIN, 0};
        // A zero timeout makes this a pure probe. Nothing pending, or a failed poll, reads as
        // still connected.
        if (::poll(&p, 1, 0) <= 0) {
            return false;
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return true;
        }
        char c;
        // Readable can mean either new bytes or end of stream, and recv tells them apart: 0 is the
        // end. MSG_PEEK leaves a following request's first byte in place for readHeaderBlock.
        ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }

  private:
    int fd_;
    const std::atomic<bool>& stopping_;
};

// Parses the request line and headers of one complete header block.
bool parseRequest(const std::string& block, HttpRequest& request) {
    request.raw = block;
    std::size_t pos = 0;
    std::vector<std::string> lines;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        if (end == std::string::npos) {
            end = block.size();
        }
        std::string line = block.substr(pos, end - pos);
        // Lines may end in CRLF or a bare LF; both leave the same text here.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
        pos = end + 1;
    }
    if (lines.empty()) {
        return false;
    }
    const std::string& first = lines[0];
    // First and last space split the line into three parts. With one space, as in "GET /", both
    // searches find the same position and the line is refused.
    std::size_t sp1 = first.find(' ');
    std::size_t sp2 = first.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) {
        return false;
    }
    request.method = first.substr(0, sp1);
    request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string version = first.substr(sp2 + 1);
    if (version == "HTTP/1.0") {
        request.version = 10;
    } else if (version == "HTTP/1.1") {
        request.version = 11;
    } else {
        return false;
    }
    // Since the split used the outermost spaces, "GET /a b HTTP/1.1" yields the target "/a b"; the
    // inner space is caught here.
    if (request.method.empty() || request.target.empty() ||
        request.target.find(' ') != std::string::npos) {
        return false;
    }
    for (char c : first) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    // A proxy may pass the absolute URL on.
    if (lower(request.target.substr(0, 7)) == "http://") {
        std::size_t slash = request.target.find('/', 7);
        request.target = slash == std::string::npos ? "/" : request.target.substr(slash);
    }
    if (request.target[0] != '/') {
        return false;
    }
    // Without a question mark q is npos, and substr then takes the whole target as the path.
    // hasQuery separates "/a?" from "/a", which both have an empty query.
    std::size_t q = request.target.find('?');
    request.hasQuery = q != std::string::npos;
    request.path = request.target.substr(0, q);
    request.query = request.hasQuery ? request.target.substr(q + 1) : std::string();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::size_t colon = lines[i].find(':');
        if (colon == std::string::npos || colon == 0) {
            return false;
        }
        // Names are stored in lower case, so header() must be asked with lower-case names.
        // Repeated headers are all kept in order of arrival.
        request.headers.emplace_back(lower(lines[i].substr(0, colon)),
                                     trim(lines[i].substr(colon + 1)));
    }
    // HTTP/1.1 requires a Host header; a 1.0 request may omit it.
    if (request.version == 11 && !request.header("host")) {
        return false;
    }
    return true;
}

// Compares the whole header value, ignoring case. Version 1.1 stays open unless told to close,
// while 1.0 closes unless told to keep alive.
bool wantsKeepAlive(const HttpRequest& request) {
    const std::string* c = request.header("connection");
    if (!c) {
        c = request.header("proxy-connection");
    }
    std::string v = c ? lower(*c) : std::string();
    if (request.version >= 11) {
        return v != "close";
    }
    return v == "keep-alive";
}

}  // namespace

// Returns the first match, or null when absent, which differs from a present but empty value. The
// pointer refers into headers and is valid just as long as that list is unchanged.
const std::string* HttpRequest::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (h.first == name) {
            return &h.second;
        }
    }
    return nullptr;
}

// Strict decoder: the length must be a multiple of four and no blanks or line breaks are accepted.
// Empty text succeeds with empty output. On failure out may hold a partial result, so callers must
// check the return value.
bool base64Decode(const std::string& text, std::string& out) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    unsigned bits = 0;
    int count = 0;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may stand in the last two positions alone; the check on padding below then
            // refuses a letter after it, as in "ab=c".
            if (i + 2 < text.size()) {
                return false;
            }
            ++padding;
            continue;
        }
        if (padding) {
            return false;
        }
        std::size_t v = alphabet.find(c);
        if (v == std::string::npos) {
            return false;
        }
        // Each letter adds six bits and a byte leaves once eight are waiting. For "TQ==", 19 and
        // 16 give 1232 with 12 bits; shifting right by 4 gives 77, the letter M. The four
        // left-over bits are dropped. Old high bits fall off the unsigned value harmlessly.
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return true;
}

HttpServer::HttpServer(Handler handler, std::string bindAddress, int port, int idleTimeoutMs,
                       int maxConnections)
    : handler_(std::move(handler)),
      bindAddress_(std::move(bindAddress)),
      requestedPort_(port),
      idleTimeoutMs_(idleTimeoutMs),
      maxConnections_(maxConnections) {}

// The threads use this object, so they must be joined before its members go. This does nothing if
// the server is not running.
HttpServer::~HttpServer() {
    stop();
}

// Returns 0 when listening or already running, -1 on failure. listenFd_ is assigned last, so a
// failed start leaves the server marked as stopped and can be tried again.
int HttpServer::start() {
    if (listenFd_ >= 0) {
        return 0;
    }
    // An address as written (IPv4, or IPv6 with or without brackets), else a host name's
    // first IPv4 address.
    std::string host = bindAddress_;
    // getaddrinfo does not take the brackets, so "[::1]" is passed on as "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST keeps the first attempt from doing a name lookup; the second attempt drops
    // it.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(requestedPort_);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        hints.ai_family = AF_INET;
        hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
        found = nullptr;
        if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
            return -1;
        }
    }
    if (!found) {
        return -1;
    }
    int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::freeaddrinfo(found);
        return -1;
    }
    // Allows binding again to a port that still has old connections in TIME_WAIT, as after a quick
    // restart.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool bound = ::bind(fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!bound || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    // Asks the kernel for the bound port, since a requested port of 0 makes it choose a free one.
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        ::close(fd);
        return -1;
    }
    listenFd_ = fd;
    // Must be cleared before the thread starts: acceptLoop tests it first, and it is still true
    // after an earlier stop.
    stopping_ = false;
    acceptThread_ = std::thread([this] { acceptLoop(); });
    return 0;
}

// Shuts down in a fixed order: raise the flag, end the accept thread, wake and join the
// connections, then close the descriptors those threads used. Calling it from a handler would make
// a thread join itself.
void HttpServer::stop() {
    if (listenFd_ < 0) {
        return;
    }
    {
        // Setting the flag under the mutex means pause() cannot test it, miss the notification and
        // then sleep its full time.
        std::lock_guard<std::mutex> g(mutex_);
        stopping_ = true;
    }
    stopCv_.notify_all();
    // Wakes the accept thread from poll at once instead of after its timeout.
    char c = 0;
    [[maybe_unused]] ssize_t w = ::write(wakePipe_[1], &c, 1);
    // Joined before the list is taken, so no connection can be added afterwards.
    acceptThread_.join();
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& conn : connections_) {
            // serve closes its socket and sets fd to -1 under this same mutex, so a non-negative
            // value here is still that connection's own socket. Shutting it down wakes a thread
            // blocked in poll or recv.
            if (conn->fd >= 0) {
                ::shutdown(conn->fd, SHUT_RDWR);
            }
        }
        // The joins must run without the mutex, because serve needs it for its last step; joining
        // while holding it would deadlock.
        all.swap(connections_);
    }
    for (auto& conn : all) {
        conn->thread.join();
    }
    ::close(listenFd_);
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    listenFd_ = -1;
    wakePipe_[0] = wakePipe_[1] = -1;
}

// Sleeps for ms and returns true, or returns false as soon as the server is stopping.
bool HttpServer::pause(int ms) {
    std::unique_lock<std::mutex> g(mutex_);
    return !stopCv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
}

// Takes finished connections out under the lock but joins them outside it. Their done flag is the
// last thing the thread sets, so each join is brief.
void HttpServer::reapFinished() {
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if ((*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& conn : finished) {
        conn->thread.join();
    }
}

void HttpServer::acceptLoop() {
    while (!stopping_.load()) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // The timeout lets finished threads be reaped even when no new client arrives.
        int r = ::poll(p, 2, 500);
        reapFinished();
        if (r <= 0 || !(p[0].revents & POLLIN)) {
            continue;
        }
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Replies go out whole; waiting for acknowledgements only slows the exchanges.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held across the check and the insertion. At the limit the client is closed without a
        // reply; connections that finished since the last reaping still count.
        std::lock_guard<std::mutex> g(mutex_);
        if (stopping_.load() || static_cast<int>(connections_.size()) >= maxConnections_) {
            ::close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        // The Connection lives on the heap, so this pointer stays good when its unique_ptr moves
        // to another list. It is freed after its thread is joined.
        Connection* raw = conn.get();
        connections_.push_back(std::move(conn));
        raw->thread = std::thread([this, raw] {
            serve(*raw);
            raw->done = true;
        });
    }
}

namespace {

// Reads until a whole header block is buffered. 1 got one, 0 closed or idle, -1 too large.
int readHeaderBlock(int fd, std::string& buffer, std::string& block, int idleMs,
                    const std::atomic<bool>& stopping) {
    // One deadline covers the whole block; bytes trickling in do not extend it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(idleMs);
    for (;;) {
        // Accepts either kind of blank line and takes whichever comes first, so a later request in
        // the buffer cannot swallow an earlier one.
        std::size_t end = buffer.find("\r\n\r\n");
        std::size_t skip = 4;
        std::size_t lf = buffer.find("\n\n");
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            skip = 2;
        }
        if (end != std::string::npos) {
            block = buffer.substr(0, end + skip);
            // Bytes past the block stay in the buffer: they are a POST body or the next pipelined
            // request.
            buffer.erase(0, end + skip);
            // A block can arrive complete and still be over the limit, since the size test below
            // runs just when no end was found.
            return block.size() > kMaxHeaderBytes ? -1 : 1;
        }
        if (buffer.size() > kMaxHeaderBytes) {
            return -1;
        }
        if (stopping.load() || std::chrono::steady_clock::now() >= deadline) {
            return 0;
        }
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, kSliceMs);
        if (r < 0 && errno != EINTR) {
            return 0;
        }
        if (r <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return 0;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Drops a POST body of the declared length; false when it cannot be read.
bool skipBody(int fd, std::string& buffer, const HttpRequest& request) {
    const std::string* cl = request.header("content-length");
    // No declared length is taken as no body.
    if (!cl) {
        return true;
    }
    char* end = nullptr;
    // The end pointer exposes trailing text such as "12x" and values without digits. An
    // overflowing number becomes LONG_MAX and fails the upper limit.
    long length = std::strtol(cl->c_str(), &end, 10);
    if (end == cl->c_str() || *end != '\0' || length < 0 || length > kMaxPostBody) {
        return false;
    }
    // Part or all of the body may have come in with the headers, so just the shortfall is read.
    while (static_cast<long>(buffer.size()) < length) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) {
            return false;
        }
        char chunk[4096];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    // Removes exactly the body, so that the next header block starts at the front of the buffer.
    buffer.erase(0, static_cast<std::size_t>(length));
    return true;
}

// Builds the status line and headers including the closing blank line. Negative numbers, declared
// among them, mean that the header is left out.
std::string headerText(const HttpReply& reply, int version, bool keepAlive, long declared) {
    std::string h = version >= 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    h += std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    if (reply.serverStatus >= 0) {
        h += "tessaline-status: " + std::to_string(reply.serverStatus) + "\r\n";
    }
    if (reply.notice >= 0) {
        h += "tessaline-notice: " + std::to_string(reply.notice) + "\r\n";
    }
    if (reply.channel >= 0) {
        h += "tessaline-channel: " + std::to_string(reply.channel) + "\r\n";
    }
    if (!reply.contentType.empty() && !reply.noBody) {
        h += "content-type: " + reply.contentType + "\r\n";
    }
    if (declared >= 0) {
        h += "content-length: " + std::to_string(declared) + "\r\n";
    }
    for (const auto& line : reply.extraHeaders) {
        h += line + "\r\n";
    }
    // Says just what departs from the version's default: close for any version, keep-alive for
    // 1.0.
    if (!keepAlive) {
        h += "connection: close\r\n";
    } else if (version < 11) {
        h += "connection: keep-alive\r\n";
    }
    if (reply.action == FaultAction::MalformedHeader) {
        h += "x-filler: " + std::string(5000, 'x') + "\r\n";
    }
    h += "\r\n";
    if (reply.action == FaultAction::MalformedStatusLine) {
        h.replace(0, 4, "HTPP");
    }
    return h;
}

// Writes one reply, doing the fault it carries. False when the connection must end.
bool writeReply(int fd, const HttpReply& reply, int version, bool keepAlive) {
    const std::string& body = reply.body;
    // -1 makes headerText omit the length; a reply without a body sends neither length nor body.
    long declared = reply.noBody ? -1 : static_cast<long>(body.size());
    switch (reply.action) {
        case FaultAction::CloseBeforeReply:
            return false;
        case FaultAction::ResetBeforeReply:
            armReset(fd);
            return false;
        case FaultAction::WrongContentLength:
            // For a 100-byte body, a delta of -30 declares 70 and the other 30 bytes are left over
            // on the open connection. A delta of +30 declares 130, so the connection is closed to
            // end the client's wait for missing bytes. Results below zero become 0.
            declared = std::max(0L, declared + reply.lengthDelta);
            if (reply.lengthDelta > 0) {
                keepAlive = false;
            }
            break;
        case FaultAction::NoContentLength:
            // With no length given, closing the connection is what marks the end of the body.
            declared = -1;
            keepAlive = false;
            break;
        default:
            break;
    }
    std::string head = headerText(reply, version, keepAlive, declared);
    if (reply.action == FaultAction::CloseMidHeader ||
        reply.action == FaultAction::ResetMidHeader) {
        // Keeps the status line whole and half of what follows. With 100 bytes and the first CRLF
        // at 15, the cut is 17 + 41 = 58.
        std::size_t cut = head.find("\r\n") + 2 + (head.size() - head.find("\r\n") - 2) / 2;
        sendAll(fd, head.data(), cut);
        if (reply.action == FaultAction::ResetMidHeader) {
            armReset(fd);
        }
        return false;
    }
    if (reply.action == FaultAction::CutMidBody || reply.action == FaultAction::ResetMidBody) {
        // The headers declare the full length, but half the body follows, rounded down, so the
        // client can tell that it was cut.
        sendAll(fd, head.data(), head.size());
        sendAll(fd, body.data(), body.size() / 2);
        if (reply.action == FaultAction::ResetMidBody) {
            armReset(fd);
        }
        return false;
    }
    if (!reply.noBody) {
        // Headers and body go out from one buffer, in keeping with the TCP_NODELAY set on the
        // socket.
        head += body;
    }
    return sendAll(fd, head.data(), head.size()) && keepAlive;
}

HttpReply errorReply(int status) {
    HttpReply r;
    r.status = status;
    r.body = std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    r.close = true;
    return r;
}

}  // namespace

// Runs on the connection's own thread and handles requests in turn until one step asks to end.
void HttpServer::serve(Connection& connection) {
    int fd = connection.fd;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    char address[NI_MAXHOST] = "";
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) {
        ::getnameinfo(reinterpret_cast<sockaddr*>(&peer), len, address, sizeof address, nullptr, 0,
                      NI_NUMERICHOST);
    }
    // Lives outside the loop so that bytes read beyond one request are there for the next.
    std::string buffer;
    SocketExchange exchange(fd, stopping_);
    while (!stopping_.load()) {
        std::string block;
        int got = readHeaderBlock(fd, buffer, block, idleTimeoutMs_, stopping_);
        if (got == 0) {
            break;
        }
        HttpRequest request;
        request.peerAddress = address;
        if (got < 0) {
            // No request was parsed, so the reply uses version 1.0.
            writeReply(fd, errorReply(431), 10, false);
            break;
        }
        if (!parseRequest(block, request)) {
            writeReply(fd, errorReply(400), request.version, false);
            break;
        }
        if (request.method != "GET" && request.method != "POST") {
            writeReply(fd, errorReply(405), request.version, false);
            break;
        }
        // The body must be removed before the handler's reply, or its bytes would be parsed as the
        // next request line.
        if (request.method == "POST" && !skipBody(fd, buffer, request)) {
            writeReply(fd, errorReply(400), request.version, false);
            break;
        }
        // Handlers run on several connection threads at once, so state they share needs its own
        // locking.
        HttpReply reply = handler_(request, exchange);
        if (reply.action == FaultAction::Stall) {
            auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.stallMs);
            // A stall sends nothing and then drops the connection. A negative stallMs holds it
            // until the client leaves or the server stops.
            while (!exchange.clientGone() &&
                   (reply.stallMs < 0 || std::chrono::steady_clock::now() < until)) {
                pause(kSliceMs);
            }
            break;
        }
        bool keep = wantsKeepAlive(request) && !reply.close;
        if (!writeReply(fd, reply, request.version, keep)) {
            break;
        }
    }
    // Closing and marking happen under one lock, so stop() cannot shut down a descriptor number
    // that the system has already given to something else.
    std::lock_guard<std::mutex> g(mutex_);
    ::close(fd);
    connection.fd = -1;
}

}  // namespace tespview::simulator
