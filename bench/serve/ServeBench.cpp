// tespview serve against a plain relay, in the same run: one camera session on the simulator
// and 1, 8 and 32 viewers of /stream.mjpeg on loopback. For each, the pictures each viewer
// receives per second and the serving process's CPU time per delivered picture. The relay
// fetches the same pictures with libcurl at the same pace and writes them to the viewers'
// sockets with the same framing, with one thread per viewer as the server has: the floor of
// what relaying costs.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tespview/Simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
// Closes one part and opens the next in a single string. Viewer counts its occurrences as
// pictures, so the framing sent and the framing searched for must stay identical.
constexpr const char* kPart = "\r\n--tespviewframe\r\n";
constexpr int kWarmupMs = 1000;
constexpr int kMeasureMs = 5000;

// ---- the relay: a child process of this program ------------------------------------------

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A mailbox for one picture, filled by the fetch loop and read by the viewer threads under m. The
// shared pointer lets a viewer go on sending its picture after the loop has put a newer one in
// place.
struct Newest {
    std::mutex m;
    std::condition_variable cv;
    std::shared_ptr<const std::string> jpeg;
    uint64_t sequence = 0;
};

void relayViewer(int fd, Newest& newest) {
    char request[4096];
    std::size_t have = 0;
    // Reads up to the blank line that ends the request head. What was asked for is not looked at,
    // so any request gets the stream.
    while (have < sizeof request) {
        const ssize_t n = ::recv(fd, request + have, sizeof request - have, 0);
        if (n <= 0)
            break;
        have += static_cast<std::size_t>(n);
        if (memmem(request, have, "\r\n\r\n", 4) != nullptr)
            break;
    }
    // The opening boundary follows the blank line, so it matches kPart too and a viewer counts it
    // once. measure works with differences taken after the warm-up, which keeps it out of the
    // figures.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=tespviewframe\r\n"
        "Cache-Control: no-store\r\n\r\n--tespviewframe\r\n";
    bool ok = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
    // Sequence numbers start at 1 with the first picture, so 0 makes a new viewer wait only when
    // none has been fetched yet; otherwise it gets the current one at once.
    uint64_t sent = 0;
    while (ok) {
        std::shared_ptr<const std::string> jpeg;
        {
            std::unique_lock<std::mutex> g(newest.m);
            // A slow viewer skips pictures instead of queueing them: with sent at 5 and sequence
            // at 9, it sends number 9 next and never 6 to 8.
            newest.cv.wait(g, [&] { return newest.sequence > sent; });
            jpeg = newest.jpeg;
            sent = newest.sequence;
        }
        // The lock is released before sending, so one slow socket holds up neither the fetch loop
        // nor the other viewers.
        const std::string header =
            "Content-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg->size()) +
            "\r\n\r\n";
        // MSG_MORE holds back the header and the picture until the boundary follows, which avoids
        // small packets despite TCP_NODELAY. MSG_NOSIGNAL turns a departed viewer into a failed
        // send; the relay does not ignore SIGPIPE, so the signal would end it for all viewers.
        ok = ::send(fd, header.data(), header.size(), MSG_NOSIGNAL | MSG_MORE) > 0 &&
             ::send(fd, jpeg->data(), jpeg->size(), MSG_NOSIGNAL | MSG_MORE) > 0 &&
             ::send(fd, kPart + 0, std::strlen(kPart), MSG_NOSIGNAL) > 0;
    }
    ::close(fd);
}

// Returns only when setup fails. After that the fetch loop runs until the parent kills the
// process.
int runRelay(int simulatorPort) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    std::string body;
    const std::string base = "http://127.0.0.1:" + std::to_string(simulatorPort) + "/-pnhttp-01-/";
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    // libcurl copies string options, so the temporary may go away after the call.
    curl_easy_setopt(curl, CURLOPT_URL, (base + "OpenCameraServer").c_str());
    if (curl_easy_perform(curl) != CURLE_OK) {
        std::fprintf(stderr, "relay: no session\n");
        return 1;
    }
    // Keeps the text from the key to the end of its line: "connection_id=12-3\r\n" gives
    // "connection_id=12-3". Without a line end the count runs past the text and substr stops at
    // its end.
    const std::size_t at = body.find("connection_id=");
    const std::string line =
        at == std::string::npos ? "" : body.substr(at, body.find_first_of("\r\n", at) - at);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 64) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 1;
    // The parent searches for exactly this wording to learn the port. Standard output is a pipe
    // here and therefore fully buffered, so without the flush the parent would wait for a line
    // that never arrives.
    std::printf("relay on %d\n", ntohs(a.sin_port));
    std::fflush(stdout);

    // Static because detached threads keep references to it.
    static Newest newest;
    std::thread([listener] {
        for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread(relayViewer, c, std::ref(newest)).detach();
        }
    }).detach();

    // The same pace as the control's at its default rate of 30: a fetch every 32 ms.
    const std::string url = base + "GetLiveImage?" + line;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    auto next = Clock::now();
    for (;;) {
        body.clear();
        if (curl_easy_perform(curl) == CURLE_OK && body.size() > 4) {
            // Moves the bytes into the shared picture without copying them. libcurl holds the
            // address of body itself, so the option stays valid, and body is given a fresh value
            // afterwards.
            auto jpeg = std::make_shared<const std::string>(std::move(body));
            {
                std::lock_guard<std::mutex> g(newest.m);
                newest.jpeg = std::move(jpeg);
                newest.sequence++;
            }
            newest.cv.notify_all();
            body = std::string();
        }
        // The deadline advances from the previous deadline, not from now, so fetch time does not
        // stretch the period: after a 10 ms fetch the loop sleeps about 22 ms. Once a deadline has
        // passed, the sleep returns at once.
        next += std::chrono::milliseconds(32);
        std::this_thread::sleep_until(next);
    }
}

// ---- the viewers and the measurement --------------------------------------------------------

struct Child {
    // A port of 0 means that the child never announced one, which main treats as a failed start.
    pid_t pid = -1;
    int port = 0;
};

// Starts argv with its output on a pipe and reads the port from the first line matching format.
Child spawn(const std::vector<std::string>& args, const char* format) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        std::vector<char*> argv;
        for (const auto& s : args)
            argv.push_back(const_cast<char*>(s.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the cleanup that would flush the stdio
        // buffers copied from the parent a second time.
        _exit(127);
    }
    ::close(out[1]);
    Child child{pid, 0};
    FILE* f = ::fdopen(out[0], "r");
    char line[512];
    // Blocks until the port line arrives or the output ends. With the format "relay on ", the line
    // "relay on 40123" gives 40123.
    while (child.port == 0 && std::fgets(line, sizeof line, f) != nullptr) {
        if (const char* p = std::strstr(line, format))
            child.port = std::atoi(p + std::strlen(format));
    }
    // The rest of its output is read and dropped, so that it never blocks on the pipe.
    std::thread([f] {
        char rest[512];
        while (std::fgets(rest, sizeof rest, f) != nullptr) {
        }
        // The stream belongs to this thread once spawn returns, and it is closed when the child's
        // output ends.
        std::fclose(f);
    }).detach();
    return child;
}

// CPU time of every thread of the process so far, in nanoseconds.
double cpuNanoseconds(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    if (!d)
        return 0;
    while (const dirent* e = ::readdir(d.get())) {
        if (e->d_name[0] == '.')
            continue;
        // The first number in schedstat is the time the thread has spent on the CPU. A thread that
        // ended since the directory was read fails to open and adds nothing. The sum covers living
        // threads only, so both samples of a measurement need the same threads alive.
        std::ifstream f(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (f >> ns)
            total += ns;
    }
    return total;
}

// Connects, requests the stream and counts pictures on its own thread, discarding their content.
class Viewer {
  public:
    explicit Viewer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        // On failure no thread starts and the count stays 0, which lowers the average; the
        // destructor therefore checks joinable.
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        const std::string request =
            "GET /stream.mjpeg HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        thread_ = std::thread([this] { read(); });
    }
    // The shutdown wakes the blocked recv. The descriptor is closed only after the join, so its
    // number cannot be reused while the thread still reads from it.
    ~Viewer() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    uint64_t pictures() const { return pictures_.load(); }

  private:
    void read() {
        std::vector<char> buffer(256 * 1024);
        const std::size_t mark = std::strlen(kPart);
        std::size_t keep = 0;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer.data() + keep, buffer.size() - keep, 0);
            if (n <= 0)
                return;
            const std::size_t have = keep + static_cast<std::size_t>(n);
            std::size_t from = 0;
            while (const void* hit = memmem(buffer.data() + from, have - from, kPart, mark)) {
                pictures_++;
                from =
                    static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data()) + mark;
            }
            // A boundary cut in two by the read is found with the next one.
            keep = std::min(have - from, mark - 1);
            // The boundary has 19 bytes, so at most 18 are carried over: enough to complete one
            // that was cut, too few to hold a whole one and count it twice. The two ranges can
            // overlap after a short read, hence memmove.
            std::memmove(buffer.data(), buffer.data() + have - keep, keep);
        }
    }
    int fd_ = -1;
    std::atomic<uint64_t> pictures_{0};
    std::thread thread_;
};

struct Figures {
    double perViewer = 0;      // pictures per second each viewer received
    double cpuPerPicture = 0;  // microseconds of the server's CPU per delivered picture
};

// Connects the viewers, lets them settle, and samples pictures and CPU time on both sides of the
// same interval. The fetching is part of the CPU time, so its cost is spread over more deliveries
// as viewers are added.
Figures measure(const Child& server, int viewers) {
    std::vector<std::unique_ptr<Viewer>> list;
    for (int i = 0; i < viewers; i++)
        list.push_back(std::make_unique<Viewer>(server.port));
    std::this_thread::sleep_for(std::chrono::milliseconds(kWarmupMs));
    auto count = [&] {
        uint64_t n = 0;
        for (const auto& v : list)
            n += v->pictures();
        return n;
    };
    const uint64_t before = count();
    const double cpuBefore = cpuNanoseconds(server.pid);
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
    // Uses the time that really passed, since a sleep may overrun.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuNanoseconds(server.pid) - cpuBefore;
    const uint64_t delivered = count() - before;
    // Disconnects only after the second CPU sample, because threads that end with their viewers
    // would drop out of it. The pause that follows gives the server time to wind down before its
    // next measurement.
    list.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Figures f;
    // With 1200 pictures delivered to 8 viewers in 5 s, each received 30 per second; 120 ms of CPU
    // time would make 100 us per picture.
    f.perViewer = static_cast<double>(delivered) / viewers / seconds;
    f.cpuPerPicture = delivered > 0 ? cpu / 1000.0 / static_cast<double>(delivered) : 0;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // The relay is this same program started again, so this test comes before anything else;
    // otherwise the child would start a simulator of its own.
    if (argc == 3 && std::strcmp(argv[1], "--relay") == 0)
        return runRelay(std::atoi(argv[2]));
    ::signal(SIGPIPE, SIG_IGN);

    tespview::simulator::SimulatorOptions options;
    options.defaultImageWidth = 640;
    options.defaultImageHeight = 480;
    tespview::simulator::Simulator sim(options);
    if (sim.start() != 0) {
        std::fprintf(stderr, "the simulator could not start\n");
        return 1;
    }
    const std::string simPort = std::to_string(sim.port());
    // readlink writes no terminator, so the buffer is zeroed and one byte is kept back.
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    const Child serve = spawn({TESPVIEW_TOOL, "serve", "--listen", "127.0.0.1:0", "--host",
                               "127.0.0.1", "--port", simPort},
                              "127.0.0.1:");
    const Child relay = spawn({self, "--relay", simPort}, "relay on ");
    if (serve.port == 0 || relay.port == 0) {
        std::fprintf(stderr, "the server or the relay did not start\n");
        return 1;
    }
    std::printf("one session of 640x480 pictures at up to 30 per second; %d s per figure\n\n",
                kMeasureMs / 1000);
    std::printf("%8s  %26s  %26s  %12s\n", "viewers", "tespview serve", "relay (libcurl)",
                "CPU ratio");
    std::printf("%8s  %12s %13s  %12s %13s  %12s\n", "", "pictures/s", "CPU us/pic", "pictures/s",
                "CPU us/pic", "serve/relay");
    for (const int viewers : {1, 8, 32}) {
        // The two are measured in turn, so neither has viewers while the other's figures are
        // taken.
        const Figures ours = measure(serve, viewers);
        const Figures theirs = measure(relay, viewers);
        std::printf("%8d  %12.1f %13.1f  %12.1f %13.1f  %12.2f\n", viewers, ours.perViewer,
                    ours.cpuPerPicture, theirs.perViewer, theirs.cpuPerPicture,
                    theirs.cpuPerPicture > 0 ? ours.cpuPerPicture / theirs.cpuPerPicture : 0.0);
        std::fflush(stdout);
    }
    ::kill(serve.pid, SIGINT);
    ::kill(relay.pid, SIGTERM);
    ::waitpid(serve.pid, nullptr, 0);
    ::waitpid(relay.pid, nullptr, 0);
    // Stopped only after both children have been reaped, since they fetch from it.
    sim.stop();
    return 0;
}
