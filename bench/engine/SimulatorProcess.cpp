/*
 * Runs the simulator program as a child with its standard input and output on two pipes, and talks
 * to it in lines of text. The constructor spawns the child and takes the port from its first line
 * of output. After that send() writes a command and acknowledged() takes the next line as its
 * reply, so the two are paired only by their order. The destructor asks the child to quit, reaps
 * it and closes the pipes.
 */
#include "bench/engine/SimulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tespview::bench {

SimulatorProcess::SimulatorProcess(const std::vector<std::string>& extra) {
    int in[2], out[2];
    // Both pipes are close-on-exec, so the child keeps only the copies that adddup2 puts on its
    // standard input and output.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<std::string> args{TESPVIEW_SIMULATOR_PROGRAM, "--port", "0", "--commands"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned =
        ::posix_spawn(&pid_, TESPVIEW_SIMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    if (spawned != 0) {
        pid_ = -1;
        return;
    }
    const std::string first = readLine(10000);
    const auto colon = first.rfind(':');
    if (first.rfind("listening on ", 0) == 0 && colon != std::string::npos) {
        port_ = std::atoi(first.c_str() + colon + 1);
    }
}

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        send("quit");
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (toChild_ >= 0) {
        ::close(toChild_);
    }
    if (fromChild_ >= 0) {
        ::close(fromChild_);
    }
}

bool SimulatorProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    return toChild_ >= 0 &&
           ::write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool SimulatorProcess::acknowledged() {
    return readLine(5000) == "ok";
}

// One line of the program's output, or what came before the time ran out.
std::string SimulatorProcess::readLine(int timeoutMs) {
    std::string line;
    char c = 0;
    pollfd p{fromChild_, POLLIN, 0};
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call. The
    // time-out starts afresh for each byte.
    while (fromChild_ >= 0 && ::poll(&p, 1, timeoutMs) > 0 && ::read(fromChild_, &c, 1) == 1) {
        if (c == '\n') {
            break;
        }
        line += c;
    }
    return line;
}

SimulatorProcess& sharedSimulator() {
    static SimulatorProcess sim({"--max-clients", "100", "--max-connections", "512"});
    return sim;
}

}  // namespace tespview::bench
