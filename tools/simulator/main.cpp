// tespview-simulator: runs the camera-server simulator until interrupted.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/simulator/Simulator.h"

using tespview::simulator::Simulator;
using tespview::simulator::SimulatorOptions;

namespace {

volatile std::sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

void usage() {
    std::fprintf(stderr,
                 "usage: tespview-simulator [--port N] [--bind ADDRESS] [--cameras 1-8]\n"
                 "         [--user NAME --password TEXT] [--hold-ms N] [--toggle-inputs MS]\n"
                 "         [--version TEXT] [--max-clients N] [--max-connections N] [--commands]\n"
                 "  --version TEXT      version text of GetSystemInfo (names the server model)\n"
                 "  --toggle-inputs MS  flip input 1 and motion area 1 every MS milliseconds\n"
                 "  --commands          read commands from standard input while running:\n"
                 "                      input N 0|1, output N 0|1, motion N 0|1, power N on|off,\n"
                 "                      move N PAN TILT ZOOM, switch N, close-sessions,\n"
                 "                      notice ID CODE [LINE], quit\n");
}

bool intArg(const char* text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) {
        return false;
    }
    out = static_cast<int>(v);
    return true;
}

// One command line from standard input; false for "quit".
bool runCommand(Simulator& sim, const std::string& text) {
    std::istringstream in(text);
    std::string verb;
    in >> verb;
    int n = 0, a = 0, b = 0, c = 0;
    std::string word;
    if (verb.empty()) {
        return true;
    }
    if (verb == "quit") {
        return false;
    }
    if ((verb == "input" || verb == "output" || verb == "motion") && (in >> n >> a)) {
        if (verb == "input") {
            sim.setInput(n, a);
        } else if (verb == "output") {
            sim.setOutput(n, a);
        } else {
            sim.setMotion(n, a);
        }
    } else if (verb == "power" && (in >> n >> word)) {
        sim.setCameraPower(n, word == "on");
    } else if (verb == "move" && (in >> n >> a >> b >> c)) {
        sim.moveCamera(n, a, b, c);
    } else if (verb == "switch" && (in >> n)) {
        sim.switchCamera(n);
    } else if (verb == "close-sessions") {
        sim.closeAllSessions();
    } else if (verb == "notice" && (in >> word >> n)) {
        // One session's notice; the rest of the line, if any, is its body line.
        std::string body;
        std::getline(in >> std::ws, body);
        sim.postNotice(word, n, body.empty() ? body : body + "\r\n");
    } else {
        std::fprintf(stderr, "unknown command: %s\n", text.c_str());
        return true;
    }
    std::printf("ok\n");
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SimulatorOptions options;
    options.port = 8080;
    options.controlHoldMs = 60000;
    int toggleMs = 0;
    bool commands = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        int number = 0;
        if (arg == "--commands") {
            commands = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        }
        if (!value) {
            usage();
            return 2;
        }
        ++i;
        if (arg == "--port" && intArg(value, number)) {
            options.port = number;
        } else if (arg == "--bind") {
            options.bindAddress = value;
        } else if (arg == "--cameras" && intArg(value, number) && number >= 1 && number <= 8) {
            options.cameras = number;
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--version") {
            options.version = value;
        } else if (arg == "--max-clients" && intArg(value, number) && number >= 1) {
            options.maxClients = number;
        } else if (arg == "--max-connections" && intArg(value, number) && number >= 1) {
            options.maxConnections = number;
        } else if (arg == "--hold-ms" && intArg(value, number)) {
            options.controlHoldMs = number;
        } else if (arg == "--toggle-inputs" && intArg(value, number) && number > 0) {
            toggleMs = number;
        } else {
            usage();
            return 2;
        }
    }
    if (options.user.empty() != options.password.empty()) {
        std::fprintf(stderr, "tespview-simulator: --user and --password go together\n");
        return 2;
    }

    Simulator sim(options);
    if (sim.start() != 0) {
        std::fprintf(stderr, "tespview-simulator: cannot listen on %s:%d\n",
                     options.bindAddress.c_str(), options.port);
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::printf("listening on %s:%d\n", options.bindAddress.c_str(), sim.port());
    std::fflush(stdout);

    auto nextToggle = std::chrono::steady_clock::now() + std::chrono::milliseconds(toggleMs);
    int toggled = 0;
    std::string pending;
    while (!gStop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = ::poll(&p, commands ? 1 : 0, 100);
        if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
            char buffer[512];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                commands = false;
            } else {
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    std::string cmd = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!runCommand(sim, cmd)) {
                        gStop = 1;
                    }
                }
            }
        }
        if (toggleMs > 0 && std::chrono::steady_clock::now() >= nextToggle) {
            toggled ^= 1;
            tespview::simulator::Contacts contacts = sim.contacts();
            contacts.inputs[0] = toggled;
            contacts.motion[0] = toggled;
            sim.setContacts(contacts);
            nextToggle += std::chrono::milliseconds(toggleMs);
        }
    }
    sim.stop();
    return 0;
}
