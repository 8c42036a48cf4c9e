// The standalone program: it listens where it says and takes commands while it runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/simulator/RawClient.h"

namespace tespview::simulator::test {
namespace {

// Runs the simulator as a child process with its standard input and output connected to pipes. A
// test starts it with arguments, reads the port from the first output line, talks HTTP to that
// port through RawClient and, where commands are enabled, writes text lines to it and reads the
// answers. A child that is still running is terminated by the destructor; one that ends by itself
// is collected with wait(), after which the destructor leaves it alone.
class Program {
  public:
    // args is taken by value because execv wants writable char pointers, which point into these
    // strings. If a pipe cannot be made, pid_ stays -1 and no child exists.
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            // By convention argv starts with the program path, and execv needs the null pointer at
            // the end.
            std::vector<char*> argv{const_cast<char*>(SIMULATOR_PROGRAM)};
            for (auto& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            ::execv(SIMULATOR_PROGRAM, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps only the ends it uses. With its copy of the output's write end closed,
        // reading reports end of file once the child is gone.
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Program() {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        // Waiting after the signal leaves no zombie behind.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(toChild_);
        ::close(fromChild_);
    }
    // The next output line, or empty after 5 s.
    std::string readLine() {
        std::string line;
        char c;
        pollfd p{fromChild_, POLLIN, 0};
        // Reads single bytes so that nothing after the newline is taken from the next line. The 5
        // s start anew for each byte, and on a timeout or end of output the text gathered so far
        // is returned.
        while (::poll(&p, 1, 5000) > 0 && ::read(fromChild_, &c, 1) == 1) {
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }
    // Adds no newline, so callers end each command with one. True only if the pipe took the whole
    // text in one call.
    bool write(const std::string& text) {
        return ::write(toChild_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Exit status after the program ends by itself.
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Tells the destructor that the child has already been collected.
        pid_ = -1;
        // -1 stands for an end by signal, which has no exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

TEST(SimulatorProgram, ListensAndTakesContactCommands) {
    // Port 0 leaves the choice of a free port to the system, so the real number has to come from
    // the first output line.
    Program p({"--port", "0", "--cameras", "2", "--commands"});
    std::string first = p.readLine();
    ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
    int port = std::atoi(first.c_str() + first.rfind(':') + 1);
    ASSERT_GT(port, 0);

    RawClient c;
    ASSERT_TRUE(c.connect(port));
    RawReply list = c.get("/-pnhttp-01-/GetCameraList");
    EXPECT_EQ(list.body, "camera_129=Camera 1\r\ncamera_130=Camera 2\r\n");

    // Two commands in one write get one "ok" each. Reading both before the HTTP query makes sure
    // they have been carried out.
    ASSERT_TRUE(p.write("input 2 1\nmotion 5 1\n"));
    EXPECT_EQ(p.readLine(), "ok");
    EXPECT_EQ(p.readLine(), "ok");
    RawReply io = c.get("/-pnhttp-01-/ExternalIO");
    EXPECT_EQ(io.value("i2"), "1");
    EXPECT_EQ(io.value("d5"), "1");
    ASSERT_TRUE(p.write("quit\n"));
    EXPECT_EQ(p.wait(), 0);
}

TEST(SimulatorProgram, TogglesInputsOnItsOwn) {
    Program p({"--port", "0", "--toggle-inputs", "20"});
    std::string first = p.readLine();
    int port = std::atoi(first.c_str() + first.rfind(':') + 1);
    RawClient c;
    ASSERT_TRUE(c.connect(port));
    std::string conn =
        "connection_id=" + c.get("/-pnhttp-01-/OpenCameraServer").value("connection_id");
    // No command is sent to the program, so the input and motion lines can only come from its own
    // toggling.
    RawReply n = c.get("/-pnhttp-01-/GetNotice?timeout=5&" + conn + "&notice=external_io_status");
    EXPECT_EQ(n.intHeader("tessaline-notice"), 52);
    EXPECT_NE(n.body.find("i1="), std::string::npos);
    EXPECT_NE(n.body.find("d1="), std::string::npos);
}

TEST(SimulatorProgram, PostsOneSessionsNoticeAndKeepsItsClientLimit) {
    Program p({"--port", "0", "--max-clients", "1", "--commands"});
    std::string first = p.readLine();
    int port = std::atoi(first.c_str() + first.rfind(':') + 1);
    RawClient c;
    ASSERT_TRUE(c.connect(port));
    const std::string id = c.get("/-pnhttp-01-/OpenCameraServer").value("connection_id");
    // connect() drops the first socket, yet the next open is refused with 503: the limit counts
    // sessions, not connections.
    ASSERT_TRUE(c.connect(port));
    EXPECT_EQ(c.get("/-pnhttp-01-/OpenCameraServer").intHeader("tessaline-status"), 503);

    // The notice is posted before anyone waits for it, so the session has to keep it until
    // GetNotice asks.
    ASSERT_TRUE(p.write("notice " + id + " 52 i1=1\n"));
    EXPECT_EQ(p.readLine(), "ok");
    ASSERT_TRUE(c.connect(port));
    RawReply n = c.get("/-pnhttp-01-/GetNotice?timeout=5&connection_id=" + id +
                       "&notice=external_io_status");
    EXPECT_EQ(n.intHeader("tessaline-notice"), 52);
    EXPECT_EQ(n.body, "i1=1\r\n");
}

TEST(SimulatorProgram, AsksForCredentialsWhenGiven) {
    Program p({"--port", "0", "--user", "u", "--password", "p"});
    std::string first = p.readLine();
    int port = std::atoi(first.c_str() + first.rfind(':') + 1);
    RawClient c;
    ASSERT_TRUE(c.connect(port));
    // This is the HTTP status itself, not the server result header.
    EXPECT_EQ(c.get("/-pnhttp-01-/OpenCameraServer").status, 401);
    ASSERT_TRUE(c.connect(port));
    // Extra headers must bring their own line end, since get() adds only the blank line.
    EXPECT_EQ(c.get("/-pnhttp-01-/OpenCameraServer", "Authorization: Basic dTpw\r\n").status, 200);
}

TEST(SimulatorProgram, RefusesBadArguments) {
    // The first element names its type so that the list's element type can be deduced for the bare
    // braces after it.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--cameras", "9"}, {"--user", "only"}, {"--bogus", "1"}}) {
        Program p(args);
        // Status 2 is the program's own refusal; a failed exec would give 127.
        EXPECT_EQ(p.wait(), 2) << args[0];
    }
}

}  // namespace
}  // namespace tespview::simulator::test
