// Small threaded HTTP/1.0 and 1.1 server of the simulator: bounded request reading, replies
// with optional transport faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tespview/Simulator.h"

namespace tespview::simulator {

struct HttpRequest {
    std::string raw;     // request line and header lines as received
    std::string method;  // "GET", "POST", ...
    std::string target;  // origin-form target (an absolute URL is cut to its path)
    std::string path;    // target without the query
    std::string query;   // text after "?", or empty
    bool hasQuery = false;
    int version = 10;                                          // 10 or 11
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string peerAddress;

    // First header with this lower-case name, or null.
    const std::string* header(const std::string& name) const;
};

struct HttpReply {
    int status = 200;
    int serverStatus = -1;                   // "tessaline-status:"; -1: header left out
    int notice = -1;                         // "tessaline-notice:"; -1: left out
    int channel = -1;                        // "tessaline-channel:"; -1: left out
    std::string contentType = "text/plain";  // empty: left out
    std::string body;
    std::vector<std::string> extraHeaders;  // complete lines without the line end
    bool close = false;                     // close the connection after this reply
    bool noBody = false;                    // no body and no content-length (304)

    // Transport mischief, from a fault.
    FaultAction action = FaultAction::None;
    int stallMs = 0;
    int lengthDelta = 0;
};

// What a handler may ask of the connection it runs on.
class HttpExchange {
  public:
    virtual ~HttpExchange() = default;
    // True when the client has closed its side (or the server is stopping).
    virtual bool clientGone() = 0;
};

class HttpServer {
  public:
    using Handler = std::function<HttpReply(const HttpRequest&, HttpExchange&)>;

    HttpServer(Handler handler, std::string bindAddress, int port, int idleTimeoutMs,
               int maxConnections);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int start();
    void stop();
    int port() const { return port_; }
    bool stopping() const { return stopping_.load(); }
    // Sleeps up to ms milliseconds; returns early (false) when the server stops.
    bool pause(int ms);

  private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Connection& connection);
    void reapFinished();

    Handler handler_;
    std::string bindAddress_;
    int requestedPort_;
    int idleTimeoutMs_;
    int maxConnections_;
    int port_ = 0;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mutex_;
    std::condition_variable stopCv_;
    std::list<std::unique_ptr<Connection>> connections_;
};

// Standard Base64 decoding; false for text that is not Base64.
bool base64Decode(const std::string& text, std::string& out);

}  // namespace tespview::simulator
