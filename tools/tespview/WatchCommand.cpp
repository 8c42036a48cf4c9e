// tespview watch: opens a session and prints every event as it fires until Ctrl-C or the time
// given runs out, then closes the session.
#include <cstdio>

#include "Interrupt.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

// Prints each event as a line of words or a JSON object, at once.
void printEvents(ViewerHost& host, bool json) {
    host.onRecord([json](const EventRecord& e) {
        std::printf("%s\n", (json ? eventJson(e) : eventLine(e)).c_str());
        std::fflush(stdout);
    });
}

bool sessionEnded(ViewerHost& host) {
    return host.sessionNoticeCount(tespvNoticeSessionClose) +
               host.sessionNoticeCount(tespvNoticeSessionAbort) +
               host.sessionNoticeCount(tespvNoticeSessionFail) >
           0;
}

int runWatch(Invocation& in) {
    long seconds = 0;  // 0: until Ctrl-C
    if (!in.number("--seconds", 1, 86400, seconds))
        return kExitUsage;
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken, only options: " + in.positionals()[0]);
    ViewerHost host("watch", in.viewer());
    printEvents(host, in.json());
    if (!host.open())
        return host.exitStatus();
    ControlSession& s = host.control().controlSession();
    if (in.has("--control") && !s.GetControl())
        return host.fail("GetControl");
    if (in.has("--pictures") && !s.StartPicture())
        return host.fail("StartPicture");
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
        if (sessionEnded(host) || host.control().getSessionStatus() == tespvSessionClose) {
            // The state changes on a worker thread before the window reports why: that
            // event is shown before the watch ends.
            host.pumpUntil([&] { return sessionEnded(host); }, std::chrono::seconds(2));
            if (host.sessionNoticeCount(tespvNoticeSessionClose) > 0) {
                in.complain("the session ended: the server closed it");
                return kExitCamera;
            }
            return host.fail("the session ended", true);
        }
        if (sim != nullptr && now >= nextFlip) {
            ++flips;
            sim->setInput(1, flips % 2);
            sim->setMotion(1, flips % 2);
            nextFlip += std::chrono::seconds(1);
        }
        host.waitFor([] { return false; }, std::chrono::milliseconds(100));
    }
    if (InterruptScope::requested())
        return host.interrupted();
    host.close();
    return kExitOk;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "watch",
    .arguments = "",
    .summary = "open a session and print every event as it fires, until Ctrl-C or N seconds",
    .description =
        "Each line holds the local time, the event's name and arguments, the control's text\n"
        "for the code (in the language of LANG) and what the arguments say. NoticeIO reports\n"
        "the inputs and motion areas together; NoticeIO21 reports the one group that changed,\n"
        "outputs included, so one change of an input or motion area prints both.\n"
        "On the built-in simulator, input 1 and motion area 1 flip every second.\n",
    .options = {{"--seconds", "N", "stop after N seconds (1 to 86400); else run until Ctrl-C"},
                {"--pictures", nullptr, "start the live pictures, so that NoticePicture fires"},
                {"--control", nullptr, "ask for the camera control right"}},
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runWatch,
});

}  // namespace tespview::tool
