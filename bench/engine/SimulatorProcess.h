// The camera-server simulator program in a process of its own, so that the benchmarks count
// only the client's CPU, and its command channel (contacts, notices) over a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tespview::bench {

class SimulatorProcess {
  public:
    // Starts the program on a free loopback port with its commands on; extra are its options.
    explicit SimulatorProcess(const std::vector<std::string>& extra = {});
    // Tells it to quit and waits for it; kills it if it does not end within 5 s.
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // The port it listens on; 0 when it did not start.
    int port() const { return port_; }

    // Sends one command line without waiting; acknowledged() then reads its "ok".
    bool send(const std::string& line);
    bool acknowledged();
    // Both, one after the other.
    bool command(const std::string& line) { return send(line) && acknowledged(); }

  private:
    std::string readLine(int timeoutMs);

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    int port_ = 0;
};

// The one simulator of the benchmark program, started at the first call, with room for the
// sessions of every benchmark.
SimulatorProcess& sharedSimulator();

}  // namespace tespview::bench
