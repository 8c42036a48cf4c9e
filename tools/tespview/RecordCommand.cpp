// tespview record: records the live pictures into an AVI file for a number of seconds.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "AviSummary.h"
#include "Interrupt.h"
#include "JsonLine.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

// The defaults are those for options not given. A seconds value of 0 and an empty path mean
// "missing", and parsePlan refuses both.
struct RecordPlan {
    std::string path;
    long seconds = 0;
    long type = tespvAviNone;
    long rate = 0;  // 0: the rate the camera delivers
    long quality = 75;
    bool stamp = false;
};

int parsePlan(Invocation& in, RecordPlan& p) {
    const auto& words = in.positionals();
    if (words.size() > 2)
        return in.usageError("too many arguments: " + words[2]);
    if (const std::string* o = in.value("-o"))
        p.path = *o;
    else if (!words.empty())
        p.path = words[0];
    // With -o the file takes no positional place, so the seconds move to the front. In "-o a.avi
    // 30" they are word 0, in "a.avi 30" word 1.
    const std::size_t secondsAt = in.has("-o") ? 0 : 1;
    if (words.size() > secondsAt && in.has("--seconds"))
        return in.usageError("the seconds are given twice");
    if (words.size() > secondsAt) {
        if (!parseWholeNumber(words[secondsAt], 1, 86400, p.seconds))
            return in.usageError("SECONDS wants 1 to 86400, not \"" + words[secondsAt] + "\"");
    } else if (!in.number("--seconds", 1, 86400, p.seconds)) {
        return kExitUsage;
    }
    // Both ways of giving the seconds start at 1, so a 0 here can only mean that they were not
    // given.
    if (p.path.empty() || p.seconds == 0)
        return in.usageError("an output file and a number of seconds are needed: OUT.avi SECONDS");
    if (p.path == "-")
        return in.usageError("an AVI file cannot go to standard output: its index is written last");
    if (const std::string* t = in.value("--type")) {
        if (*t == "none")
            p.type = tespvAviNone;
        else if (*t == "mpeg4")
            p.type = tespvAviMpeg4;
        else if (*t == "indeo")
            p.type = tespvAviIndeo;
        else
            return in.usageError("--type wants none, mpeg4 or indeo, not \"" + *t + "\"");
    }
    if (!in.number("--rate", 1, 30, p.rate) || !in.number("--quality", 1, 99, p.quality))
        return kExitUsage;
    p.stamp = in.has("--stamp") || in.has("--time");
    return kExitOk;
}

// The rate the camera delivers, from its video information; 10 when it does not say.
long cameraRate(ViewerHost& host) {
    ControlSession& s = host.control().controlSession();
    if (!s.GetVideoInfo())
        return 10;
    const long rate = s.records().video.frameRate;
    // Kept within the range that --rate accepts: 12 stays 12, 45 becomes 30, and 0 or less becomes
    // 10.
    return rate >= 1 && rate <= 30 ? rate : (rate > 30 ? 30 : 10);
}

// Binary units with one decimal: 1572864 bytes become "1.5 MiB", 1536 become "1.5 KiB", and 1023
// stay "1023 bytes".
std::string sizeText(int64_t bytes) {
    char text[32];
    if (bytes >= (1 << 20))
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
    else if (bytes >= (1 << 10))
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / (1 << 10));
    else
        std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
    return text;
}

// The progress line on a terminal: elapsed time, pictures received, the file's size.
class Progress {
  public:
    // Holds a reference to the plan, which has to outlive it. The clock starts here, so it is made
    // right after the recording begins. If stderr is not a terminal, update and clear do nothing,
    // which keeps control characters out of logs.
    explicit Progress(const RecordPlan& plan)
        : plan_(plan),
          shown_(isatty(STDERR_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void update(int pictures) {
        const auto now = std::chrono::steady_clock::now();
        // next_ starts at the clock's epoch, so the first call draws at once; later ones are held
        // to about four a second.
        if (!shown_ || now < next_)
            return;
        next_ = now + std::chrono::milliseconds(250);
        struct stat st {};
        // The size is read from the file system, so it shows what has been written to the file so
        // far. A file that cannot be looked up counts as 0.
        const int64_t bytes = ::stat(plan_.path.c_str(), &st) == 0 ? st.st_size : 0;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // The carriage return goes back to the line's start and the escape sequence erases what a
        // longer previous text left on the right.
        std::fprintf(stderr, "\rrecording: %.1f s of %ld s, %d pictures received, %s\033[K",
                     elapsed, plan_.seconds, pictures, sizeText(bytes).c_str());
        std::fflush(stderr);
    }

    void clear() {
        if (shown_)
            std::fprintf(stderr, "\r\033[K");
    }

  private:
    const RecordPlan& plan_;
    const bool shown_;
    const std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_{};
};

// The end of the recording in words and as the exit status.
struct Ending {
    int exitCode = 0;  // NoticeAviFinished's: 0 duration, 1 cancelled, -1 error
    int errorCode = 0;
    std::string errorText;
};

// The figures come from reading the finished file back, not from counting during the recording, so
// the session has to be closed before this is called.
void printSummary(const RecordPlan& plan, long rate, const Ending& end, bool json) {
    AviSummary avi;
    const bool read = readAviSummary(plan.path, &avi);
    // Positions are used and not pictures, because empty positions take up playing time too. 100
    // positions of 100000 microseconds are 10.0 seconds, even if only 80 of them hold a picture.
    const double seconds = static_cast<double>(avi.positions * avi.microsecondsPerFrame) / 1e6;
    const char* ended = end.exitCode == 0 ? "duration" : end.exitCode == 1 ? "cancelled" : "error";
    if (json) {
        Json j;
        j["file"] = plan.path;
        // The JSON object is printed even when the file cannot be read back; a script should look
        // at this key before it uses the figures.
        j["readable"] = read;
        j["pictures"] = avi.pictures;
        j["positions"] = avi.positions;
        j["seconds"] = seconds;
        j["bytes"] = avi.bytes;
        j["rate"] = rate;
        j["ended"] = ended;
        if (end.exitCode != 0 && end.exitCode != 1) {
            j["error"] = end.errorCode;
            j["error_text"] = end.errorText;
        }
        std::printf("%s\n", jsonLine(j).c_str());
        return;
    }
    const std::string how = end.exitCode == 0   ? "the duration ran out"
                            : end.exitCode == 1 ? "cancelled"
                                                : "ended by an error: " + end.errorText;
    if (!read) {
        std::printf("recorded %s: the file cannot be read back; %s\n", plan.path.c_str(),
                    how.c_str());
        return;
    }
    std::printf("recorded %s: %lld pictures in %.1f s at %ld frames per second, %s; %s\n",
                plan.path.c_str(), static_cast<long long>(avi.pictures), seconds, rate,
                sizeText(avi.bytes).c_str(), how.c_str());
}

int runRecord(Invocation& in) {
    RecordPlan plan;
    if (const int r = parsePlan(in, plan); r != kExitOk)
        return r;
    ViewerHost host("record", in.viewer());
    Ending end;
    bool finished = false;
    // Registered before the session opens, so the handler is in place whenever the notice comes.
    // It is the one place that sets finished, which the loops below wait for.
    host.onRecord([&](const EventRecord& e) {
        // The argument list is tested before its first element is read, as that element carries
        // the exit code.
        if (e.id != kEventNoticeAviFinished || e.args.empty())
            return;
        finished = true;
        end.exitCode = static_cast<int>(e.args[0].number);
        end.errorCode = e.errorCode;
        end.errorText = e.errorText;
    });
    if (!host.open())
        return host.exitStatus();
    CPLCtrlCtrl& c = host.control();
    // Needs the open session, since without --rate the camera itself is asked.
    const long rate = plan.rate > 0 ? plan.rate : cameraRate(host);
    // The flag is added to the options already set, so the others stay in force, and this is done
    // before the recording starts.
    if (plan.stamp)
        c.setAviOption(static_cast<int16_t>(c.getAviOption() | tespvAviOptionShowTime));
    ControlSession& s = c.controlSession();
    // The narrowing casts lose nothing: parsePlan and cameraRate keep the rate within 1 to 30, the
    // quality within 1 to 99 and the seconds within 86400.
    if (!s.SaveAsAvi(plan.path, static_cast<int32_t>(plan.type), static_cast<int16_t>(rate),
                     static_cast<int16_t>(plan.quality), static_cast<int32_t>(plan.seconds)))
        return host.fail("cannot record to \"" + plan.path + "\"");
    std::fprintf(messages(), "recording %s for %ld s at %ld frames per second%s\n",
                 plan.path.c_str(), plan.seconds, rate,
                 plan.rate > 0 ? "" : " (the camera's rate)");
    std::fflush(messages());
    // The duration timer ends the recording, or Ctrl-C cancels it so that the file is closed
    // whole; a margin covers a slow server.
    Progress progress(plan);
    // Pictures may have arrived since the session opened; subtracting this count leaves those of
    // the recording.
    const int picturesBefore = host.eventCount(kEventNoticePicture);
    // For 60 seconds the loop waits 60 plus the reply bound, so it ends even if the finish notice
    // does not come.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(plan.seconds) + host.replyBound();
    while (!finished && !InterruptScope::requested() &&
           std::chrono::steady_clock::now() < deadline) {
        // Waiting in quarter seconds brings the loop back to the progress line, the interrupt flag
        // and the deadline even when no event arrives.
        host.waitFor([&] { return finished; }, std::chrono::milliseconds(250));
        progress.update(host.eventCount(kEventNoticePicture) - picturesBefore);
    }
    progress.clear();
    // Settled before the cancel below, which can set finished and would then hide the reason. An
    // interrupt that comes after the recording has ended by itself does not count here.
    const bool interrupted = !finished && InterruptScope::requested();
    if (!finished) {
        s.CancelAvi();
        // The cancel is answered by the finish notice, so events are pumped for up to 5 seconds to
        // let the handler store how the recording ended before the session closes.
        host.pumpUntil([&] { return finished; }, std::chrono::seconds(5));
    }
    host.close();
    printSummary(plan, rate, end, in.json());
    // The summary is already out when the exit status is chosen, so an interrupted recording still
    // tells what the file holds.
    if (interrupted)
        return host.interrupted();
    if (!finished) {
        in.complain("the recording did not end in time");
        return kExitTimeout;
    }
    if (end.exitCode == 0)
        return kExitOk;
    if (end.exitCode == 1) {
        in.complain("the recording was cancelled: the session closed");
        return kExitCamera;
    }
    // The second argument tells fail whether the session was aborted during the recording, judged
    // by the abort notices counted.
    return host.fail("the recording ended early",
                     host.sessionNoticeCount(tespvNoticeSessionAbort) > 0);
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "record",
    .arguments = "OUT.avi SECONDS",
    .summary = "record the live pictures into an AVI file, then say what it holds",
    .description =
        "The file is written at a fixed frame rate: each picture goes to the position of the\n"
        "moment it arrived, and positions no picture reached stay empty. The default rate is\n"
        "the one the camera reports in its video information. On a terminal a progress line\n"
        "shows the time, the pictures received and the file's size; at the end a summary\n"
        "gives the pictures written, the duration, the size and how the recording ended.\n"
        "Ctrl-C cancels the recording and keeps the file, whole and readable.\n",
    .options = {{"-o", "FILE", "the output file, instead of OUT.avi"},
                {"--seconds", "N", "how long to record (1 to 86400), instead of SECONDS"},
                {"--type", "none|mpeg4|indeo",
                 "uncompressed rows, MPEG-4 version 2, or Motion JPEG for indeo (none)"},
                {"--rate", "R", "pictures per second, 1 to 30 (the camera's rate)"},
                {"--quality", "Q", "compression quality, 1 to 99 (75)"},
                {"--stamp", nullptr, "draw the local time into each picture, at the bottom right"},
                {"--time", nullptr, "the same as --stamp"}},
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runRecord,
});

}  // namespace tespview::tool
