// Opens a session, saves one live picture as a JPEG file and closes.
//
//   snapshot OUT.jpg [HOST PORT]
//
// Without HOST and PORT it starts the camera-server simulator in this process.
#include <tespview/Control.h>
#include <tespview/Simulator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Adds the control's own error text to the step that failed; the returned 1 lets a caller end with
// it as the exit status.
int fail(tespview::Control& control, const char* what) {
    std::fprintf(stderr, "snapshot: %s: %s\n", what, control.errorText().c_str());
    return 1;
}

int run(const std::string& out, const std::string& host, int port) {
    tespview::Control control;  // belongs to this thread, which pumps its messages
    control.set("host", host);
    control.set("port", port);
    control.set("maxFrameRate", int16_t{5});

    // The session opens on a worker thread; NoticeSession says how it went.
    if (!control.call("OpenSession").toBool())
        return fail(control, "OpenSession");
    // Both waits below fill this one vector, so the session's arguments must be read before the
    // picture's replace them.
    std::vector<tespview::Value> args;
    if (!control.waitFor("NoticeSession", 10s, &args))
        return fail(control, "no answer from the server");
    // A true wait only means that an event came; its first argument tells an opened session from
    // any other outcome.
    if (args[0].toInt() != tespview::tespvNoticeSessionOpen)
        return fail(control, "the session did not open");
    std::printf("session %s open\n", control.get("connectionId").textOr("?").c_str());

    if (!control.call("StartPicture").toBool())
        return fail(control, "StartPicture");
    if (!control.waitFor("NoticePicture", 10s, &args))
        return fail(control, "no picture");
    const std::vector<uint8_t> jpeg = control.liveJpeg();
    if (jpeg.empty())
        return fail(control, "GetLiveImageAsJpeg");

    FILE* f = std::fopen(out.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
    // Buffered bytes may reach the disk only at fclose, so a full disk can show up here after
    // fwrite counted every byte.
    if (f != nullptr && std::fclose(f) != 0)
        written = false;
    if (!written) {
        std::perror(out.c_str());
        return 1;
    }
    std::printf("saved %d x %d picture of camera %d as %s (%zu bytes)\n", args[1].toInt(),
                args[2].toInt(), args[0].toInt(), out.c_str(), jpeg.size());

    control.call("CloseSession");
    // The wait's result is ignored: the picture is already on disk, so a late or missing notice
    // doesn't change the exit status.
    control.waitFor("NoticeSession", 5s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: snapshot OUT.jpg [HOST PORT]\n");
        return 2;
    }
    // Declared outside the try block so that it outlives the control inside run(); stays null when
    // HOST and PORT are given.
    std::unique_ptr<tespview::simulator::Simulator> simulator;
    std::string host = "127.0.0.1";
    int port = 0;
    if (argc == 4) {
        host = argv[2];
        // Text that isn't a number gives port 0, as atoi reports no error.
        port = std::atoi(argv[3]);
    } else {
        simulator = std::make_unique<tespview::simulator::Simulator>();
        if (simulator->start() != 0) {
            std::fprintf(stderr, "snapshot: the simulator cannot listen\n");
            return 1;
        }
        // The port is known only once start() has succeeded, so it is read after that.
        port = simulator->port();
    }
    try {
        return run(argv[1], host, port);
    } catch (const tespview::Error& e) {
        std::fprintf(stderr, "snapshot: %s\n", e.what());
        return 1;
    }
}
