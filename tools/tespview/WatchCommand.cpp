// tespview watch: opens a session and prints every event as it fires until Ctrl-C or the time
// given runs out, then closes the session.
#include <cstdio>

#include "Interrupt.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

int runWatch(const Args& args) {
    ViewerOptions o;
    long seconds = 0;  // 0: until Ctrl-C
    bool pictures = false, control = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const int r = parseViewerOption("watch", args, i, o);
        if (r < 0)
            return 2;
        if (r > 0)
            continue;
        if (args[i] == "--seconds" && i + 1 < args.size()) {
            if (!parseWholeNumber(args[++i], 1, 86400, seconds)) {
                std::fprintf(stderr, "tespview watch: --seconds wants 1 to 86400\n");
                return 2;
            }
        } else if (args[i] == "--pictures") {
            pictures = true;
        } else if (args[i] == "--control") {
            control = true;
        } else {
            std::fprintf(stderr, "tespview watch: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    const InterruptScope interrupt;

    ViewerHost host("watch", o);
    // Set by the event that reports the end of the session: closed, aborted or failed.
    bool endReported = false;
    host.onEvent([&endReported](int32_t id, const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        for (const int code :
             {tespvNoticeSessionClose, tespvNoticeSessionAbort, tespvNoticeSessionFail}) {
            if (id == kEventNoticeSession &&
                line.rfind("event NoticeSession(" + std::to_string(code) + ",", 0) == 0)
                endReported = true;
        }
    });
    int status = 0;
    if (!host.open(std::chrono::seconds(20))) {
        status = 1;
    } else {
        ControlSession& s = host.control().controlSession();
        if (control && !s.GetControl())
            std::fprintf(stderr, "tespview watch: GetControl: %s\n", host.describeError().c_str());
        if (pictures && !s.StartPicture())
            std::fprintf(stderr, "tespview watch: StartPicture: %s\n",
                         host.describeError().c_str());
        // The built-in server flips input 1 and motion area 1 each second, so that contact
        // events show.
        simulator::Simulator* sim = host.simulator();
        const auto start = std::chrono::steady_clock::now();
        auto nextFlip = start + std::chrono::seconds(1);
        int flips = 0;
        while (!InterruptScope::requested()) {
            const auto now = std::chrono::steady_clock::now();
            if (seconds > 0 && now - start >= std::chrono::seconds(seconds))
                break;
            if (endReported || host.control().getSessionStatus() == tespvSessionClose) {
                // The state changes on a worker thread before the window reports why: that
                // event is shown before the watch ends.
                host.pumpUntil([&] { return endReported; }, std::chrono::seconds(2));
                std::fprintf(stderr, "tespview watch: the session ended: %s\n",
                             host.describeError().c_str());
                status = 1;
                break;
            }
            if (sim != nullptr && now >= nextFlip) {
                ++flips;
                sim->setInput(1, flips % 2);
                sim->setMotion(1, flips % 2);
                nextFlip += std::chrono::seconds(1);
            }
            host.pumpUntil([] { return InterruptScope::requested(); },
                           std::chrono::milliseconds(100));
        }
        host.close();
    }
    return status;
}

}  // namespace

TESPVIEW_COMMAND("watch",
                 "[--seconds N] [--pictures] [--control] [--host H] [--port N] [--user U] "
                 "[--password P] [--proxy HOST:PORT] [--priority N]",
                 "open a session and print every event as it fires, until Ctrl-C or N seconds",
                 runWatch);

}  // namespace tespview::tool
