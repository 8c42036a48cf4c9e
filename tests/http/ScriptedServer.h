// A loopback HTTP peer for tests: each accepted connection runs its own script of steps and
// records every byte it received.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tespview::test {

struct Step {
    enum Kind {
        ReadRequest,  // read one request (header block and any Content-Length body)
        Send,         // send bytes
        Drip,         // send bytes one at a time, delayMs apart
        Close,        // orderly close
        Reset,        // close with SO_LINGER 0, so the peer sees a reset
        Stall,        // wait until the peer closes or the server stops
        Answer,       // answer every request with bytes until the peer closes
    };
    Kind kind;
    std::string bytes;
    int delayMs = 0;
};
using Script = std::vector<Step>;

// Script helpers.
Step readRequest();
Step send(std::string bytes);
Step drip(std::string bytes, int delayMs);
Step closeConn();
Step resetConn();
Step stall();
Step answerAll(std::string bytes);
// "HTTP/1.x CODE OK" with the given header lines (each without CR LF), Content-Length of the
// body unless withLength is false, and the body.
std::string reply(const std::string& version, int code, const std::vector<std::string>& headers,
                  const std::string& body, bool withLength = true);

class ScriptedServer {
  public:
    // Listens on an ephemeral loopback port; connections take the scripts in order. A
    // connection beyond the scripts is read until the peer closes.
    explicit ScriptedServer(std::vector<Script> scripts, int backlog = 16);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // Bytes received so far on connection i (empty when it never came).
    std::string received(std::size_t i);
    // Every request read by ReadRequest so far, in order, over all connections.
    std::vector<std::string> requests();
    // Waits until connection i has finished its script and closed (no time-out: the test's
    // own limit applies).
    void waitFinished(std::size_t i);
    // Waits until ReadRequest has read n requests in total.
    void waitRequests(std::size_t n);
    // Stops the server and returns how many connections were made, counting those still
    // waiting to be accepted.
    int stop();

  private:
    void run();
    void serve(int fd, std::size_t index);
    bool readRequest(int fd, std::size_t index, std::string& pending);
    bool waitReadable(int fd);

    int listenFd_ = -1;
    int stopPipe_[2] = {-1, -1};
    int port_ = 0;
    std::vector<Script> scripts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> received_;
    std::vector<std::string> requests_;
    std::size_t finished_ = 0;
    int connections_ = 0;
    bool stopped_ = false;
    std::thread thread_;
};

// A listener whose accept queue is full, so a connect to it is never answered.
class Blackhole {
  public:
    Blackhole();
    ~Blackhole();
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    int port() const { return port_; }

  private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    int port_ = 0;
};

// A loopback port that nothing listens on.
int refusedPort();

}  // namespace tespview::test
