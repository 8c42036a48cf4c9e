// tespview record: records the live pictures into an AVI file for a number of seconds.
#include <cstdio>

#include "Interrupt.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

int runRecord(const Args& args) {
    ViewerOptions o;
    std::string path;
    long seconds = 0;
    bool secondsGiven = false;
    long type = tespvAviNone, rate = 10, quality = 75;
    bool stamp = false;
    for (std::size_t i = 0; i < args.size(); i++) {
        const int r = parseViewerOption("record", args, i, o);
        if (r < 0)
            return 2;
        if (r > 0)
            continue;
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-o" && hasValue) {
            path = args[++i];
        } else if (a == "--seconds" && hasValue) {
            secondsGiven = parseWholeNumber(args[++i], 1, 86400, seconds);
            if (!secondsGiven) {
                std::fprintf(stderr, "tespview record: --seconds wants 1 to 86400\n");
                return 2;
            }
        } else if (a == "--type" && hasValue) {
            const std::string& t = args[++i];
            if (t == "none") {
                type = tespvAviNone;
            } else if (t == "mpeg4") {
                type = tespvAviMpeg4;
            } else if (t == "indeo") {
                type = tespvAviIndeo;
            } else {
                std::fprintf(stderr, "tespview record: --type wants none, mpeg4 or indeo\n");
                return 2;
            }
        } else if (a == "--rate" && hasValue) {
            if (!parseWholeNumber(args[++i], 1, 30, rate)) {
                std::fprintf(stderr, "tespview record: --rate wants 1 to 30\n");
                return 2;
            }
        } else if (a == "--quality" && hasValue) {
            if (!parseWholeNumber(args[++i], 1, 99, quality)) {
                std::fprintf(stderr, "tespview record: --quality wants 1 to 99\n");
                return 2;
            }
        } else if (a == "--time") {
            stamp = true;
        } else if (path.empty() && !a.empty() && a[0] != '-') {
            path = a;
        } else if (!secondsGiven && parseWholeNumber(a, 1, 86400, seconds)) {
            secondsGiven = true;
        } else {
            std::fprintf(stderr, "tespview record: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (path.empty() || !secondsGiven) {
        std::fprintf(stderr,
                     "tespview record: an output file and a number of seconds are needed\n");
        return 2;
    }
    const InterruptScope interrupt;
    ViewerHost host("record", o);
    host.onEvent([&](int32_t id, const std::string& line) {
        if (id == kEventNoticeAviFinished)
            std::printf("%s\n", line.c_str());
    });
    if (!host.open(std::chrono::seconds(20)))
        return 1;
    CPLCtrlCtrl& c = host.control();
    if (stamp)
        c.setAviOption(static_cast<int16_t>(c.getAviOption() | tespvAviOptionShowTime));
    ControlSession& s = c.controlSession();
    const int before = host.eventCount(kEventNoticeAviFinished);
    if (!s.SaveAsAvi(path, static_cast<int32_t>(type), static_cast<int16_t>(rate),
                     static_cast<int16_t>(quality), static_cast<int32_t>(seconds))) {
        std::fprintf(stderr, "tespview record: the recording did not start: %s\n",
                     host.describeError().c_str());
        return 1;
    }
    std::printf("recording %s for %ld s at %ld frames per second\n", path.c_str(), seconds, rate);
    std::fflush(stdout);
    // The duration timer ends the recording, or Ctrl-C cancels it so that the file is closed
    // whole; a margin covers a slow server.
    const auto done = [&] { return host.eventCount(kEventNoticeAviFinished) > before; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 30);
    bool ended = done();
    while (!ended && !InterruptScope::requested() && std::chrono::steady_clock::now() < deadline)
        ended = host.pumpUntil([&] { return done() || InterruptScope::requested(); },
                               std::chrono::milliseconds(100)) &&
                done();
    if (!ended && InterruptScope::requested()) {
        s.CancelAvi();
        host.pumpUntil(done, std::chrono::seconds(5));
        std::fprintf(stderr, "tespview record: cancelled\n");
        return 1;
    }
    if (!ended) {
        s.CancelAvi();
        host.pumpUntil([&] { return host.eventCount(kEventNoticeAviFinished) > before; },
                       std::chrono::seconds(5));
        std::fprintf(stderr, "tespview record: the recording did not end in time\n");
        return 1;
    }
    if (c.getErrorCode() != tespvErrorOK) {
        std::fprintf(stderr, "tespview record: the recording ended early: %s\n",
                     host.describeError().c_str());
        return 1;
    }
    return 0;
}

}  // namespace

TESPVIEW_COMMAND("record",
                 "OUT.avi SECONDS [--type none|mpeg4|indeo] [--rate R] [--quality Q] [--time] "
                 "[--host H] [--port N] [--user U] [--password P] [--proxy HOST:PORT]",
                 "record the live pictures into an AVI file and print how the recording ended; "
                 "Ctrl-C cancels it and keeps the file",
                 runRecord);

}  // namespace tespview::tool
