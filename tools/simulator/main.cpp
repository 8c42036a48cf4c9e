// tespview-simulator: runs the camera-server simulator until interrupted.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "tespview/Simulator.h"

using tespview::simulator::Simulator;
using tespview::simulator::SimulatorOptions;

namespace {

// Turns the command line into simulator options, starts the server and then runs a single loop
// until this flag is set. The loop polls standard input for command lines, which are carried out
// through the simulator's public methods, and flips contacts on a timer. Both the signal handler
// and the quit command end it by setting the flag, after which main stops the server and returns
// 0. Replies and the listening line go to standard output, complaints to standard error.
volatile std::sig_atomic_t gStop = 0;

// Storing to a volatile sig_atomic_t is among the few things a signal handler may do, so the
// shutdown itself is left to main's loop.
void onSignal(int) {
    gStop = 1;
}

// The defaults in parentheses are plain text, so they must be edited along with main and
// SimulatorOptions. 8080 and 60000 come from main, which overrides the struct's zeros.
void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: tespview-simulator [OPTION...]\n"
                 "Runs the camera-server simulator until SIGINT or SIGTERM.\n"
                 "\n"
                 "Options:\n"
                 "  --port N            the port to listen on, 0 for a free one (8080)\n"
                 "  --bind ADDRESS      the address to listen on: IPv4, IPv6 (::1) or a name\n"
                 "                      (127.0.0.1)\n"
                 "  --cameras N         cameras 1 to N are present, N from 1 to 8 (1)\n"
                 "  --user NAME --password TEXT\n"
                 "                      demand these credentials (Basic authentication)\n"
                 "  --hold-ms N         the control right is taken back after N ms (60000)\n"
                 "  --max-clients N     sessions beyond N are refused with 503 (16)\n"
                 "  --max-connections N connections served at once (64)\n"
                 "  --version TEXT      version text of GetSystemInfo (names the server model)\n"
                 "  --toggle-inputs MS  flip input 1 and motion area 1 every MS milliseconds\n"
                 "  --commands          read commands from standard input while running:\n"
                 "                      input N 0|1, output N 0|1, motion N 0|1, power N on|off,\n"
                 "                      move N PAN TILT ZOOM, switch N, close-sessions,\n"
                 "                      notice ID CODE [LINE] (a notice to session ID), quit\n"
                 "  -h, --help          show this help and exit\n"
                 "\n"
                 "It prints \"listening on ADDRESS:PORT\" once it serves.\n"
                 "\n"
                 "Exit status:\n"
                 "  0    stopped by a signal or by quit\n"
                 "  1    the address cannot be listened on\n"
                 "  2    a bad command line\n");
}

// Names what is wrong with the command line; the status of a bad one.
int badArgument(const std::string& message) {
    std::fprintf(stderr, "tespview-simulator: %s\nTry \"tespview-simulator --help\".\n",
                 message.c_str());
    return 2;
}

// The whole text must be a number from 0 to 65535, otherwise out stays untouched. Overflow needs
// no errno check, because strtol then returns an extreme long value that fails the range test.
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
    // The arguments are read inside the condition, so a line with missing or non-numeric ones,
    // such as "input 3", matches no branch and ends up reported as unknown.
    if ((verb == "input" || verb == "output" || verb == "motion") && (in >> n >> a)) {
        if (verb == "input") {
            sim.setInput(n, a);
        } else if (verb == "output") {
            sim.setOutput(n, a);
        } else {
            sim.setMotion(n, a);
        }
    } else if (verb == "power" && (in >> n >> word)) {
        // The exact word "on" gives true; any other word gives false.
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
        // Skipping the blanks first keeps the separator out of the body. With nothing left on the
        // line, getline fails and body stays empty, so no line end is added to it.
        std::getline(in >> std::ws, body);
        sim.postNotice(word, n, body.empty() ? body : body + "\r\n");
    } else {
        std::fprintf(stderr, "unknown command: %s\n", text.c_str());
        // A bad line does not end the run; false is reserved for quit.
        return true;
    }
    std::printf("ok\n");
    // Standard output is usually fully buffered on a pipe, so a program driving this one would
    // otherwise wait for its "ok".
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
        const std::string arg = argv[i];
        if (arg == "--commands") {
            commands = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        // Checked before a value is taken, so an unknown last option is reported as unknown rather
        // than as lacking a value. A new option with a value needs an entry here and a branch in
        // the chain below.
        static const char* const kValued[] = {
            "--port",         "--bind",        "--cameras",
            "--user",         "--password",    "--version",
            "--hold-ms",      "--max-clients", "--max-connections",
            "--toggle-inputs"};
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
            // A lone "-" counts as an unexpected argument, not as an option.
            return badArgument(arg.size() > 1 && arg[0] == '-' ? "unknown option " + arg
                                                               : "unexpected argument " + arg);
        }
        if (i + 1 >= argc) {
            return badArgument(arg + " needs a value");
        }
        // Takes the next word whatever it looks like: "--user --port" sets the user to "--port".
        const std::string value = argv[++i];
        int number = 0;
        // Tried for every option, but the result matters just to the numeric ones, so text given
        // to --bind or --user is not refused here.
        const bool isNumber = intArg(value.c_str(), number);
        // Prints the complaint and yields status 2, so a branch can return it directly from main.
        auto wants = [&](const char* what) {
            return badArgument(arg + " wants " + what + ", not \"" + value + "\"");
        };
        if (arg == "--port") {
            if (!isNumber)
                return wants("0 to 65535");
            options.port = number;
        } else if (arg == "--bind") {
            // A bracketed IPv6 literal is taken as written without its brackets.
            options.bindAddress = value.size() > 2 && value.front() == '[' && value.back() == ']'
                                      ? value.substr(1, value.size() - 2)
                                      : value;
        } else if (arg == "--cameras") {
            if (!isNumber || number < 1 || number > 8)
                return wants("1 to 8");
            options.cameras = number;
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--version") {
            options.version = value;
        } else if (arg == "--hold-ms") {
            if (!isNumber)
                return wants("0 to 65535 milliseconds");
            options.controlHoldMs = number;
        } else if (arg == "--max-clients" || arg == "--max-connections") {
            if (!isNumber || number < 1)
                return wants("1 to 65535");
            (arg == "--max-clients" ? options.maxClients : options.maxConnections) = number;
        } else if (arg == "--toggle-inputs") {
            if (!isNumber || number <= 0)
                return wants("1 to 65535 milliseconds");
            toggleMs = number;
        } else {
            return badArgument("option " + arg + " is listed but not handled");
        }
    }
    // Tested after the loop so the two options may come in either order. Leaving both out is
    // accepted.
    if (options.user.empty() != options.password.empty()) {
        return badArgument("--user and --password go together");
    }

    Simulator sim(options);
    if (sim.start() != 0) {
        std::fprintf(stderr, "tespview-simulator: cannot listen on %s:%d\n",
                     options.bindAddress.c_str(), options.port);
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // A colon marks an IPv6 literal. Its brackets were removed during parsing, so they are put
    // back for printing, as in "[::1]:8080".
    const bool ipv6 = options.bindAddress.find(':') != std::string::npos;
    // Asks the simulator for the port, since options.port is still 0 when a free one was
    // requested.
    std::printf(ipv6 ? "listening on [%s]:%d\n" : "listening on %s:%d\n",
                options.bindAddress.c_str(), sim.port());
    // Lets a script reading through a pipe see the line at once and use it as the sign that
    // connections are accepted.
    std::fflush(stdout);

    auto nextToggle = std::chrono::steady_clock::now() + std::chrono::milliseconds(toggleMs);
    int toggled = 0;
    std::string pending;
    while (!gStop) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // With commands off the count is 0 and poll is just a 100 ms sleep. The timeout also
        // bounds how long a due toggle or a stop request waits to be noticed.
        int r = ::poll(&p, commands ? 1 : 0, 100);
        // POLLHUP is included so that a closed pipe leads to a read, which returns 0 and switches
        // command reading off.
        if (r > 0 && (p.revents & (POLLIN | POLLHUP))) {
            char buffer[512];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // End of input stops the reading but not the simulator, which keeps serving until
                // a signal arrives.
                commands = false;
            } else {
                // A read may end in the middle of a line, so the unfinished tail stays in pending
                // until its newline comes: "inp" followed by "ut 1 1" and a newline runs as one
                // command.
                pending.append(buffer, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = pending.find('\n')) != std::string::npos) {
                    std::string cmd = pending.substr(0, end);
                    pending.erase(0, end + 1);
                    if (!runCommand(sim, cmd)) {
                        // Sets the same flag as a signal. Complete lines already in pending are
                        // still run before the outer loop tests it.
                        gStop = 1;
                    }
                }
            }
        }
        if (toggleMs > 0 && std::chrono::steady_clock::now() >= nextToggle) {
            toggled ^= 1;
            // Changing a copy and handing it back in one call keeps the other contacts' values and
            // sends each session one notice 52, where setInput plus setMotion would make two
            // separate changes.
            tespview::simulator::Contacts contacts = sim.contacts();
            contacts.inputs[0] = toggled;
            contacts.motion[0] = toggled;
            sim.setContacts(contacts);
            // Counted from the due time rather than from now, so late wake-ups do not add up: with
            // 250 ms the flips stay due at 250, 500 and 750.
            nextToggle += std::chrono::milliseconds(toggleMs);
        }
    }
    sim.stop();
    return 0;
}
