// The web viewer's HTTP interface over cpp-httplib.
#include "ServeHttp.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "ServePage.h"
#include "ServeSession.h"

namespace tespview::tool::serve {

namespace {

using namespace std::chrono_literals;

// Answers HTTP requests on a pool of worker threads. BoundedServer takes a connection's requests
// one after another, each through a fresh BoundedStream, and the pre-routing check rules on host,
// token, content type and origin before a handler runs. Handlers that need the keeper's state pass
// a closure to the main queue and wait for the result; live pictures and events come straight from
// the two hubs, recordings from the disk. The order of calls is bind, start, stop, and the queue
// and hubs are closed before stop, because a stream with a live viewer runs until its hub closes.
constexpr const char* kBoundary = "tespviewframe";
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kThreads = 96;
// Streams hold a thread each for as long as they run; the rest stay free for requests.
constexpr int kMaxStreams = 48;
// With both kinds of stream at their limit, 48 + 24 = 72 of the 96 threads are held and 24 remain
// for ordinary requests. Raising either limit without kThreads eats into that rest.
constexpr int kMaxEventStreams = 24;

// A request's line and headers together, and the time the request, body included, may take to
// arrive.
constexpr std::size_t kMaxHead = 32 * 1024;
constexpr auto kRequestTime = 10s;

// Microseconds below a full millisecond are dropped: 1 s and 500000 us give 1500, while 900 us
// alone give 0, which makes poll return at once.
int waitMs(time_t sec, time_t usec) {
    return static_cast<int>(sec * 1000 + usec / 1000);
}

// Waits until the socket has one of the given events, and returns false on a time-out or a failed
// poll. Hang-up and error count as ready, so that the caller's next recv or send reports them
// instead of the wait running to its end. A signal restarts the wait with the full time-out.
bool ready(int sock, short events, int timeoutMs) {
    pollfd p{sock, events, 0};
    int n = 0;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
}

// Set by the check that runs before a request's body is read when it answers the request
// itself: the body is still in the socket and must never be read as a request of its own,
// so the connection ends after the answer.
thread_local bool tRefusedBeforeBody = false;

// After the answer to a refused request: no more writing, and what the client still sends
// (its unread body) is read and dropped for a while, so that closing does not reset the
// connection before the client has read the answer.
void lingeringClose(int sock) {
    ::shutdown(sock, SHUT_WR);
    char drop[4096];
    // Three bounds keep a refused client from holding the thread: 256 KiB dropped, one second in
    // total, or 100 ms of silence. The amount covers a whole body of kMaxBody (64 KiB) with room
    // to spare.
    std::size_t left = 256 * 1024;
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (left > 0 && std::chrono::steady_clock::now() < until && ready(sock, POLLIN, 100)) {
        const ssize_t n = ::recv(sock, drop, sizeof drop, 0);
        if (n <= 0)
            break;
        left -= std::min(left, static_cast<std::size_t>(n));
    }
}

// The numeric flags keep getnameinfo from asking a name server, which could stall the request. On
// failure ip and port keep what the caller put there.
void addressOf(const sockaddr_storage& a, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST] = "";
    char service[NI_MAXSERV] = "";
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&a), length, host, sizeof host, service,
                      sizeof service, NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// One request's reading and writing on a connection. The library bounds each header line
// but not their number, so a request that sends header lines without end would grow without
// bound, and one that drips in a byte at a time holds its thread for ever: here the head (up
// to its blank line) may have kMaxHead bytes and the whole request take kRequestTime, and a
// read past either fails the request. Each read and write waits for the socket no longer than
// the server's time-outs.
class BoundedStream final : public httplib::Stream {
  public:
    // The deadline starts here, after nextRequest has seen the first bytes, so idle time between
    // two requests does not count against it. Only read checks it, so an answer that streams for
    // hours is not cut off.
    BoundedStream(int sock, int readMs, int writeMs)
        : sock_(sock),
          readMs_(readMs),
          writeMs_(writeMs),
          deadline_(std::chrono::steady_clock::now() + kRequestTime) {}

    bool is_readable() const override { return ready(sock_, POLLIN, readMs_); }

    bool is_writable() const override {
        if (!ready(sock_, POLLOUT, writeMs_))
            return false;
        // Gone when it reads as closed or failed.
        if (!ready(sock_, POLLIN, 0))
            return true;
        char c = 0;
        // Peeking leaves the byte in the socket: it may belong to a body or to the next request.
        return ::recv(sock_, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

    // Hands out bytes from buffer_ and asks the socket for more only when that is used up, so a
    // call may return fewer bytes than asked for. The result is 0 when the client has closed its
    // side, and -1 on a time-out, an error or a passed bound.
    ssize_t read(char* ptr, size_t size) override {
        if (size == 0)
            return 0;
        // This fails only when another read is wanted after kMaxHead bytes without a blank line; a
        // head that ends exactly on the last allowed byte has already cleared inHead_ and goes
        // through.
        if ((inHead_ && headBytes_ >= kMaxHead) || std::chrono::steady_clock::now() > deadline_) {
            cutOff_ = true;
            return -1;
        }
        if (offset_ == filled_) {
            if (!is_readable())
                return -1;
            const ssize_t n = ::recv(sock_, buffer_, sizeof buffer_, MSG_DONTWAIT);
            if (n <= 0)
                return n < 0 ? -1 : 0;
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, filled_ - offset_);
        // Keeps headBytes_ from passing kMaxHead, so the subtraction cannot wrap: with 32760 bytes
        // counted, a read of 100 gets 8 and the next one fails.
        if (inHead_)
            n = std::min(n, kMaxHead - headBytes_);
        std::memcpy(ptr, buffer_ + offset_, n);
        offset_ += n;
        if (inHead_)
            noteHead(ptr, n);
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!ready(sock_, POLLOUT, writeMs_))
            return -1;
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would end the process. The send may take only part of the data, and the count
        // returned says how much.
        return ::send(sock_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    using httplib::Stream::write;

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            addressOf(a, length, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage a{};
        socklen_t length = sizeof a;
        if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            addressOf(a, length, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // True once a read went past a bound: what follows on the connection is no new request.
    bool cutOff() const { return cutOff_; }

  private:
    // The head ends at its first empty line.
    void noteHead(const char* p, std::size_t n) {
        // The loop stops at the blank line, so body bytes that arrived in the same chunk are not
        // counted as head.
        for (std::size_t k = 0; k < n && inHead_; k++) {
            // last_ holds the latest four bytes, the newest lowest. After "x", CR, LF, CR it is
            // 0x780D0A0D; the next LF shifts the x out and leaves 0x0D0A0D0A, the end of the head.
            // Because it is a member, the mark is also found when it is split over two reads.
            last_ = (last_ << 8) | static_cast<unsigned char>(p[k]);
            headBytes_++;
            inHead_ = (last_ & 0xFFFFFFFFu) != 0x0D0A0D0Au;
        }
    }

    const int sock_;
    const int readMs_;
    const int writeMs_;
    const std::chrono::steady_clock::time_point deadline_;
    bool inHead_ = true;
    bool cutOff_ = false;
    std::size_t headBytes_ = 0;
    uint32_t last_ = 0;
    char buffer_[4096];
    // The bytes from offset_ up to filled_ are received but not yet handed out; when the two are
    // equal the buffer is empty.
    std::size_t offset_ = 0;
    std::size_t filled_ = 0;
};

// The library's server with each request read through a BoundedStream; the connection's
// keep-alive follows the library's own.
class BoundedServer final : public httplib::Server {
  private:
    // Owns the socket from here on and closes it on every normal way out of the loop. Each pass
    // serves one request; on the last one that the keep-alive count allows, left == 1 tells the
    // library to announce the close.
    bool process_and_close_socket(socket_t sock) override {
        bool ok = false;
        for (std::size_t left = keep_alive_max_count_; left > 0 && nextRequest(sock); left--) {
            BoundedStream stream(sock, waitMs(read_timeout_sec_, read_timeout_usec_),
                                 waitMs(write_timeout_sec_, write_timeout_usec_));
            bool closed = false;
            // The flag belongs to the thread, and pool threads go on to other connections, so it
            // is cleared before each request; a leftover true would end a connection that was not
            // refused.
            tRefusedBeforeBody = false;
            ok = process_request(stream, left == 1, closed, nullptr);
            if (tRefusedBeforeBody) {
                lingeringClose(sock);
                break;
            }
            // After a failed or cut-off read the position in the byte stream is unknown, and what
            // follows could be taken for a new request line.
            if (!ok || closed || stream.cutOff())
                break;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    // Waits for the next request to begin, up to the keep-alive time, while the server runs.
    bool nextRequest(socket_t sock) const {
        // The wait is cut into slices of 100 ms so that a server being stopped, which the library
        // shows by an invalid svr_sock_, is noticed soon and not only after the whole keep-alive
        // time.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
        while (svr_sock_ != INVALID_SOCKET) {
            if (ready(sock, POLLIN, 100))
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
        }
        return false;
    }
};

const WebAsset* findAsset(const std::string& name) {
    for (std::size_t i = 0; i < kWebAssetCount; i++) {
        if (name == kWebAssets[i].name)
            return &kWebAssets[i];
    }
    return nullptr;
}

void send(httplib::Response& res, const Reply& r) {
    res.status = r.status;
    res.set_content(r.body, r.contentType);
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    send(res, Reply::error(status, message));
}

void sendAsset(httplib::Response& res, const char* name, int status = 200) {
    const WebAsset* a = findAsset(name);
    if (a == nullptr) {
        sendError(res, 500, "the page is missing from this build");
        return;
    }
    res.status = status;
    res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->contentType);
}

bool writeText(httplib::DataSink& sink, const std::string& s) {
    return sink.write(s.data(), s.size());
}

// The recordings in dir that this server made: regular files with its names, newest first.
Json listRecordings(const std::string& dir) {
    // A directory that cannot be opened gives an empty list, not an error.
    Json list = Json::array();
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d)
        return list;
    std::vector<std::pair<std::string, struct stat>> found;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name = e->d_name;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is left out even if its name fits
        // and it points to a regular file. An entry that vanished since readdir is skipped as
        // well.
        if (!SessionKeeper::isRecordingName(name) ||
            ::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found.emplace_back(name, st);
    }
    // The order comes from comparing the names as text; the modification time is only reported.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [name, st] : found) {
        list.push_back(Json{{"name", name},
                            {"size", static_cast<int64_t>(st.st_size)},
                            {"modified", static_cast<int64_t>(st.st_mtime)},
                            {"url", "/recordings/" + name}});
    }
    return list;
}

}  // namespace

WebServer::WebServer(ServeSettings settings, MainQueue& queue, PictureHub& pictures,
                     EventHub& events, SessionKeeper& keeper)
    : settings_(std::move(settings)),
      queue_(queue),
      pictures_(pictures),
      events_(events),
      keeper_(keeper),
      server_(std::make_unique<BoundedServer>()) {
    // The library takes ownership of the pool and deletes it when listening ends.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    // The library itself refuses a longer body, so the handlers below can copy req.body without a
    // check of their own.
    server_->set_payload_max_length(kMaxBody);
    server_->set_read_timeout(5s);
    server_->set_write_timeout(5s);
    server_->set_keep_alive_timeout(5);
    server_->set_tcp_nodelay(true);
    server_->set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
        {"Referrer-Policy", "no-referrer"},
    });
    routes();
}

// Joins the listening thread while the members it uses still exist; destroying a joinable
// std::thread would end the program.
WebServer::~WebServer() {
    stop();
}

bool WebServer::bind(std::string& error) {
    const std::string& host = settings_.listen.host;
    // Port 0 lets the system choose, and port_ then holds the choice, so the page's address must
    // be built from port_ and not from the settings.
    if (settings_.listen.port == 0) {
        port_ = server_->bind_to_any_port(host);
    } else if (server_->bind_to_port(host, settings_.listen.port)) {
        port_ = settings_.listen.port;
    } else {
        port_ = -1;
    }
    // Both ways of binding meet here: a failure leaves -1 in port_, whether it came from the
    // library or from the branch above.
    if (port_ <= 0) {
        error = "cannot listen on " + host + ":" + std::to_string(settings_.listen.port) + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

void WebServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void WebServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop, and covers a
    // server that was bound but never started.
    if (!thread_.joinable())
        return;
    // The join returns only after listen_after_bind does, so the library must be told to stop
    // first.
    server_->stop();
    thread_.join();
}

void WebServer::routes() {
    httplib::Server& s = *server_;
    const bool tokenRequired = !settings_.token.empty();

    // Every request passes here before its body is read.
    s.set_pre_routing_handler([this, tokenRequired](const httplib::Request& req,
                                                    httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        // Whatever this check answers itself ends the connection (see tRefusedBeforeBody).
        auto handled = [&res] {
            tRefusedBeforeBody = true;
            res.set_header("Connection", "close");
            return R::Handled;
        };
        const std::string host = req.get_header_value("Host");
        // The host check comes before the token check, so a request under a foreign name learns
        // nothing about tokens and is not shown the login page.
        if (!hostAllowed(host, tokenRequired)) {
            sendError(res, 403, "this server answers to loopback names only");
            return handled();
        }
        if (tokenRequired) {
            // Only the page's own address takes a token as a parameter. Other paths ignore it and
            // need the cookie or the Bearer header.
            if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
                if (!tokensEqual(req.get_param_value("token"), settings_.token)) {
                    sendAsset(res, "login.html", 401);
                    return handled();
                }
                // The cookie carries the token from now on; the address drops it.
                res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + settings_.token +
                                                 "; Path=/; HttpOnly; SameSite=Lax");
                // 303 makes the browser fetch "/" with a new GET, which now carries the cookie and
                // takes the other path through this check.
                res.set_redirect("/", 303);
                return handled();
            }
            const std::string given =
                requestToken(req.get_header_value("Authorization"), req.get_header_value("Cookie"));
            if (!tokensEqual(given, settings_.token)) {
                // A person opening the page gets a form to log in with; scripts, streams and API
                // calls get a plain 401 that a program can act on.
                if (req.method == "GET" && req.path == "/")
                    sendAsset(res, "login.html", 401);
                else
                    sendError(res, 401, "a token is needed");
                return handled();
            }
        }
        if (req.method == "POST" || req.method == "PUT") {
            // A plain HTML form cannot send application/json, and a script on another site needs
            // the browser's preflight to do so, which makes this a barrier of its own beside the
            // Origin check.
            if (!isJsonContentType(req.get_header_value("Content-Type"))) {
                sendError(res, 415, "changing requests are sent as application/json");
                return handled();
            }
            // A program that is not a browser usually sends no Origin, and the check applies only
            // when there is one.
            if (!originAllowed(req.get_header_value("Origin"), host)) {
                sendError(res, 403, "requests from another site are refused");
                return handled();
            }
        }
        // Unhandled lets the library go on: it reads the body and looks for a matching route.
        return R::Unhandled;
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { sendError(res, 500, "internal error"); });

    // Work that needs the control runs on its thread; the request waits for the answer.
    auto onControl = [this](httplib::Response& res, std::function<Reply()> f) {
        // An empty result means that no answer came within callTimeout or that the queue is
        // closing. The closure may still be running after this request has been answered, so it
        // must own its data: the routes below capture name and body by value, never a reference to
        // req or res.
        std::optional<Reply> r = queue_.call<Reply>(std::move(f), settings_.callTimeout);
        if (!r)
            sendError(res, 503,
                      "the control did not answer in time (a call it had begun may still take "
                      "effect), or the server is stopping");
        else
            send(res, *r);
    };

    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        sendAsset(res, "index.html");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob: data:; object-src 'none'; "
                       "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
        res.set_header("X-Frame-Options", "DENY");
    });
    s.Get(R"(/(app\.js|app\.css))", [](const httplib::Request& req, httplib::Response& res) {
        sendAsset(res, req.matches[1].str().c_str());
    });

    s.Get("/stream.mjpeg", [this](const httplib::Request&, httplib::Response& res) {
        // fetch_add returns the count before this viewer: the 48th sees 47 and gets in, the 49th
        // sees 48, gives its place back and is refused. An admitted viewer's place is returned by
        // the provider's last callback, whether the stream ended well or not.
        if (streams_.fetch_add(1) >= kMaxStreams) {
            streams_--;
            sendError(res, 503, "too many viewers");
            return;
        }
        // The library calls the provider again and again, from copies of the lambda, so what must
        // last from one call to the next lives behind shared pointers.
        auto sent = std::make_shared<uint64_t>(0);
        auto begun = std::make_shared<bool>(false);
        res.set_content_provider(
            std::string("multipart/x-mixed-replace; boundary=") + kBoundary,
            [this, sent, begun](size_t, httplib::DataSink& sink) {
                if (!*begun) {
                    *begun = true;
                    // The opening boundary is written once, since each later one is sent at the
                    // end of the part before it.
                    if (!writeText(sink, std::string("--") + kBoundary + "\r\n"))
                        return false;
                }
                // The newest picture only: a viewer that was slow skips what it missed.
                PictureHub::Picture p = *sent == 0 ? pictures_.newest() : PictureHub::Picture{};
                // Reached with no picture on the first call if none exists yet, and on every later
                // call. The wait is short so that the thread regularly gets to look at whether the
                // hub is closed.
                if (!p.jpeg)
                    p = pictures_.waitNewer(*sent, 250ms);
                // No new picture within the wait is no failure: true keeps the stream open and the
                // library calls again.
                if (!p.jpeg)
                    return !pictures_.closed();
                *sent = p.sequence;
                // The boundary follows each picture at once, so that a browser shows it
                // without waiting for the next.
                std::string part = "Content-Type: image/jpeg\r\nContent-Length: " +
                                   std::to_string(p.jpeg->size()) + "\r\n\r\n";
                // The 32 spare bytes cover the closing boundary, which takes 2 + 2 + 13 + 2 = 19,
                // so appending the picture does not move the string in memory.
                part.reserve(part.size() + p.jpeg->size() + 32);
                part += *p.jpeg;
                part += std::string("\r\n--") + kBoundary + "\r\n";
                return writeText(sink, part);
            },
            [this](bool) { streams_--; });
    });

    s.Get("/snapshot.jpg", [this](const httplib::Request&, httplib::Response& res) {
        const PictureHub::Picture p = pictures_.newest();
        if (!p.jpeg) {
            sendError(res, 503, "no picture yet");
            return;
        }
        res.set_content(*p.jpeg, "image/jpeg");
        res.set_header("Content-Disposition", "inline; filename=\"snapshot.jpg\"");
    });
    // Unlike the JPEG, which any thread can take from the hub, the bitmap is made from the keeper
    // and therefore on the control's thread.
    s.Get("/snapshot.bmp", [this, onControl](const httplib::Request&, httplib::Response& res) {
        onControl(res, [this] {
            std::string bmp = keeper_.bitmapFile();
            if (bmp.empty())
                return Reply::error(503, "no picture yet");
            return Reply{200, std::move(bmp), "image/bmp"};
        });
    });

    s.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (eventStreams_.fetch_add(1) >= kMaxEventStreams) {
            eventStreams_--;
            sendError(res, 503, "too many event streams");
            return;
        }
        // Events from here on, after the state as it is now.
        auto seq = std::make_shared<uint64_t>(events_.lastSequence());
        // The sequence number is taken before the state. An event that falls between the two is
        // then sent although the state may already include it; the other way round it would be
        // lost.
        std::optional<Json> state =
            queue_.call<Json>([this] { return keeper_.state(); }, settings_.callTimeout);
        // The retry line tells the browser to reconnect two seconds after a break. If the control
        // gave no state in time, the stream still opens and just carries events.
        auto first = std::make_shared<std::string>(
            "retry: 2000\n\n" +
            (state ? "data: " + jsonLine(Json{{"event", "ServeState"}, {"state", *state}}) + "\n\n"
                   : std::string()));
        auto quietSince = std::make_shared<std::chrono::steady_clock::time_point>(
            std::chrono::steady_clock::now());
        res.set_header("Cache-Control", "no-cache, no-store");
        res.set_content_provider(
            "text/event-stream",
            [this, seq, first, quietSince](size_t, httplib::DataSink& sink) {
                if (!first->empty()) {
                    const bool ok = writeText(sink, *first);
                    first->clear();
                    return ok;
                }
                uint64_t skipped = 0;
                // Waits up to a second for events newer than *seq. A viewer that fell too far
                // behind is told how many it missed through the Skipped event below, so that it
                // can fetch the state anew.
                const auto list = events_.after(*seq, 1000ms, skipped);
                if (events_.closed())
                    return false;
                const auto now = std::chrono::steady_clock::now();
                std::string out;
                if (skipped > 0)
                    out += "data: " + jsonLine(Json{{"event", "Skipped"}, {"count", skipped}}) +
                           "\n\n";
                for (const auto& e : list)
                    out += "data: " + *e + "\n\n";
                // Returning true without writing makes the library call again. With waits of one
                // second, a quiet stream passes here until 15 s have gone by and then sends the
                // idle line, which an event-stream reader ignores because it starts with a colon.
                if (out.empty() && now - *quietSince < 15s)
                    return true;
                *quietSince = now;
                // A comment now and then finds viewers that have gone.
                return writeText(sink, out.empty() ? std::string(": idle\n\n") : out);
            },
            [this](bool) { eventStreams_--; });
    });

    s.Get("/api/state", [this, onControl](const httplib::Request&, httplib::Response& res) {
        onControl(res, [this] {
            Json j = keeper_.state();
            // Counts the open picture streams only; event streams have their own counter.
            j["viewers"] = streams_.load();
            return Reply::json(j);
        });
    });
    s.Get("/api/properties", [this, onControl](const httplib::Request&, httplib::Response& res) {
        onControl(res, [this] { return keeper_.properties(); });
    });
    // The pattern admits names of 1 to 64 letters, digits and underscores; a request with any
    // other name matches no route and does not reach the keeper.
    s.Put(R"(/api/properties/([A-Za-z0-9_]{1,64}))",
          [this, onControl](const httplib::Request& req, httplib::Response& res) {
              const std::string name = req.matches[1];
              const std::string body = req.body;
              onControl(res, [this, name, body] { return keeper_.setProperty(name, body); });
          });
    s.Post(R"(/api/methods/([A-Za-z0-9_]{1,64}))",
           [this, onControl](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.matches[1];
               const std::string body = req.body;
               onControl(res, [this, name, body] { return keeper_.callMethod(name, body); });
           });
    s.Post("/api/record", [this, onControl](const httplib::Request& req, httplib::Response& res) {
        const std::string body = req.body;
        onControl(res, [this, body] { return keeper_.startRecording(body); });
    });
    s.Post("/api/record/stop", [this, onControl](const httplib::Request&, httplib::Response& res) {
        onControl(res, [this] { return keeper_.stopRecording(); });
    });
    s.Get("/api/record", [this, onControl](const httplib::Request&, httplib::Response& res) {
        onControl(res, [this] { return Reply::json(keeper_.recordingJson()); });
    });
    // Reads only the directory, so it needs no turn on the control's thread and works even while
    // that is busy.
    s.Get("/api/recordings", [this](const httplib::Request&, httplib::Response& res) {
        send(res, Reply::json(listRecordings(settings_.recordDir)));
    });
    s.Get(
        R"(/recordings/([^/]{1,64}))", [this](const httplib::Request& req, httplib::Response& res) {
            // Only names this server gives, and only plain files: no path reaches the disk.
            const std::string name = req.matches[1];
            if (!SessionKeeper::isRecordingName(name)) {
                sendError(res, 404, "no such recording");
                return;
            }
            // O_NOFOLLOW makes the open fail if the name is a symbolic link. The checks then use
            // fstat on the open descriptor, so they apply to the very file that is sent, even if
            // the name is given to another one meanwhile.
            const int fd = ::open((settings_.recordDir + "/" + name).c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                sendError(res, 404, "no such recording");
                return;
            }
            // The descriptor must outlive this handler, as the provider runs after it returns; it
            // is closed when the last copy of the provider is gone.
            auto file = std::shared_ptr<int>(new int(fd), [](int* f) {
                ::close(*f);
                delete f;
            });
            res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
            // The length is fixed at the size found above, so a recording that is still growing is
            // sent up to that point.
            res.set_content_provider(static_cast<size_t>(st.st_size), "video/x-msvideo",
                                     [file](size_t offset, size_t length, httplib::DataSink& sink) {
                                         char buffer[64 * 1024];
                                         // Sends at most 64 KiB a call, at the offset the library
                                         // asks for: 150000 bytes go out as 65536, 65536 and
                                         // 18928. A read error, or a file that has become shorter,
                                         // gives n <= 0 and ends the transfer as failed.
                                         const ssize_t n =
                                             ::pread(*file, buffer, std::min(length, sizeof buffer),
                                                     static_cast<off_t>(offset));
                                         return n > 0 && sink.write(buffer, static_cast<size_t>(n));
                                     });
        });
}

}  // namespace tespview::tool::serve
