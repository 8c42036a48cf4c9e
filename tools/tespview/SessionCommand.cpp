// The tool's default command: open a session, show what was granted, run one command, close.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "Diagnosis.h"
#include "Interrupt.h"
#include "PictureFile.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionContext.h"
#include "tespview/Simulator.h"

namespace tespview::tool {

namespace {

using namespace tespview::protocol;

// Runs the session command in two passes over one server. protocolSession speaks to it directly
// through a SessionContext and closes that session again; livePictures then opens a second one
// through a ViewerHost. runSession fills the SessionOptions both passes read, and starts a local
// simulator first when no host was given. The second pass runs only when the first returned
// kExitOk without an interrupt and a snapshot name is set. Each pass returns an exit status, which
// becomes the command's own.
struct SessionOptions {
    ViewerOptions viewer;
    // The live-picture phase: how long to watch, and where the snapshot goes ("" skips both).
    long seconds = 3;
    std::string snapshot = "snapshot.jpg";
};

// Supplies the wording that fail() hands to judgeFailure. A code without its own case falls to
// "failure", so a new code still gives printable text. The pointers are to string literals and
// need no freeing.
const char* describe(TespvError_t error) {
    switch (error) {
        case tespvErrorOK:
            return "success";
        case tespvErrorServer:
            return "the server reported an error";
        case tespvErrorSetting:
            return "a setting or argument was refused";
        case tespvErrorConnect:
            return "no usable reply from the server (connection failed or reply broken)";
        case tespvErrorNeedAuth:
            return "the server requires a valid user name and password";
        case tespvErrorSessionClosed:
            return "the session is not open at the server";
        case tespvErrorTooManyClients:
            return "the server has too many clients";
        case tespvErrorNoControlRight:
            return "camera control right required";
        case tespvErrorRestrictedHost:
            return "this host is not allowed to connect";
        case tespvErrorServiceTime:
            return "the server is outside its service hours";
        case tespvErrorInvalidPriority:
            return "the priority is not valid";
        case tespvErrorConflictPriority:
            return "the priority is held by another client";
        default:
            return "failure";
    }
}

// Maps the protocol result to an error code, lets judgeFailure choose the message and exit status,
// and prints the raw result beside them. It releases nothing, so the caller still has to close the
// session and tear down the context.
int fail(const SessionOptions& o, const char* step, ProtocolResult result) {
    const TespvError_t error = ToErrorCode(result);
    const Verdict v = judgeFailure(o.viewer, error, describe(error));
    std::fprintf(stderr, "tespview session: %s on %s:%d failed: %s (result %d)\n", step,
                 o.viewer.host.c_str(), o.viewer.port, v.message.c_str(), result);
    return v.status;
}

// Copies a fixed-size text field that may fill its array without a closing zero. The copy ends at
// the first zero or at size: an 8-byte field holding "AB" and zeros gives "AB", a full one gives
// all 8 bytes.
std::string printable(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// Through a control, as a container would: live pictures for a few seconds, the rate of
// NoticePicture events seen, and one picture saved as the JPEG bytes received.
int livePictures(const SessionOptions& o) {
    // The host's destructor closes the session, so the early returns below need no cleanup of
    // their own.
    ViewerHost host("session", o.viewer);
    if (!host.open())
        return host.exitStatus();
    ControlSession& s = host.control().controlSession();
    if (!s.StartPicture())
        return host.fail("no picture stream");
    // The host's counts run over its whole life, so the pictures of this phase are counted as a
    // difference from here.
    const int before = host.eventCount(kEventNoticePicture);
    const auto start = std::chrono::steady_clock::now();
    // The condition never holds, so this wait ends only when the time is up or on Ctrl-C.
    host.waitFor([] { return false; }, std::chrono::seconds(o.seconds));
    // At least one picture, so that there is something to save.
    host.waitFor([&] { return host.eventCount(kEventNoticePicture) > before; }, host.replyBound());
    // Measured instead of taken from o.seconds, because the second wait can lengthen the phase and
    // Ctrl-C can shorten it. 45 events in 3.0 s print as 15.0 per second.
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int pictures = host.eventCount(kEventNoticePicture) - before;
    std::fprintf(messages(), "pictures: %d NoticePicture events in %.1f s (%.1f per second)\n",
                 pictures, elapsed, elapsed > 0 ? pictures / elapsed : 0.0);
    // Checked after the line above is printed, so that an interrupted run still shows what it
    // counted.
    if (InterruptScope::requested())
        return host.interrupted();

    int status = kExitOk;
    // Taken before StopPicture, while the stream is still on; an empty vector means there was no
    // picture.
    const std::vector<uint8_t> bytes = takePicture(s, PictureKind::Jpeg);
    if (bytes.empty()) {
        status = host.fail("no picture to save");
    } else if (!writeFileBytes(o.snapshot, bytes)) {
        std::fprintf(stderr, "tespview session: cannot write %s\n", o.snapshot.c_str());
        status = kExitCamera;
    } else {
        std::fprintf(messages(), "snapshot: %s (%zu bytes)\n", o.snapshot.c_str(), bytes.size());
    }
    // Reached after a failed save as well, which is why the branches above set status and do not
    // return.
    s.StopPicture();
    host.close();
    return status;
}

// The session through the protocol client alone: open, the current camera, close.
int protocolSession(const SessionOptions& o) {
    FILE* out = messages();
    SessionContext ctx;
    if (Init(&ctx, o.viewer.host.c_str(), o.viewer.port,
             static_cast<int16_t>(o.viewer.httpVersion)) != 0) {
        // Teardown is called even though Init failed. The probe then looks for a reason; when it
        // finds none, the host or port itself is blamed and the status is kExitUsage.
        Teardown(&ctx);
        const Verdict v = probeServer(o.viewer);
        std::fprintf(stderr, "tespview session: %s\n",
                     v.status != kExitOk ? v.message.c_str() : "invalid host or port");
        return v.status != kExitOk ? v.status : kExitUsage;
    }
    // From here status is also the gate: once a step fails, the later steps that test it are
    // skipped and control still runs down to the Teardown at the end.
    int status = kExitOk;
    SetUserAgent(&ctx, nullptr);
    if (!o.viewer.proxyHost.empty() &&
        SetProxy(&ctx, o.viewer.proxyHost.c_str(), o.viewer.proxyPort) != 0) {
        std::fprintf(stderr, "tespview session: %s\n", probeServer(o.viewer).message.c_str());
        status = kExitUnreachable;
    }
    // Not tried after a proxy failure, so the first error is the one reported.
    if (status == kExitOk && SetAuth(&ctx, o.viewer.user.c_str(), o.viewer.password.c_str()) != 0) {
        std::fprintf(stderr,
                     "tespview session: user name or password holds characters that "
                     "cannot be sent\n");
        status = kExitUsage;
    }
    // Set before OpenCameraServer, so that the time-outs are in place for the opening request too.
    SetConnectTimeout(&ctx, static_cast<int16_t>(o.viewer.connectTimeout));
    SetReceiveTimeout(&ctx, static_cast<int16_t>(o.viewer.recvTimeout));

    if (status == kExitOk) {
        std::fprintf(out, "server: %s:%d%s, HTTP/1.%d\n", o.viewer.host.c_str(), o.viewer.port,
                     o.viewer.proxyHost.empty() ? "" : " through proxy",
                     o.viewer.httpVersion == 11 ? 1 : 0);
        // Passed by address: it carries the wished priority in, and is printed afterwards as the
        // granted one.
        auto priority = static_cast<int16_t>(o.viewer.priority);
        const ProtocolResult opened = OpenCameraServer(&ctx, &priority);
        if (opened != 0) {
            status = fail(o, "OpenCameraServer", opened);
        } else {
            std::fprintf(out, "connection: %s\n", ctx.connectionId.get().value_or("").c_str());
            // With no priority asked for (0), 0 is printed whatever the variable holds after the
            // call.
            std::fprintf(out, "priority: %d\n", o.viewer.priority > 0 ? priority : 0);
            CameraInfo info{};
            // A negative result is an error; otherwise the result is the camera number printed
            // below. After Ctrl-C the query is skipped and kResultOk stands in, and the second
            // check keeps the empty info from being printed.
            const ProtocolResult camera =
                InterruptScope::requested() ? kResultOk : GetCameraInfo(&ctx, &info);
            if (camera < 0) {
                status = fail(o, "GetCameraInfo", camera);
            } else if (!InterruptScope::requested()) {
                std::fprintf(out, "camera %d: type \"%s\", %s, pan %d, tilt %d, zoom %d\n", camera,
                             printable(info.typeText, sizeof info.typeText).c_str(),
                             info.powerOn != 0 ? "powered on" : "powered off", info.pan, info.tilt,
                             info.zoom);
            }
            // Runs after a failed camera query and after Ctrl-C too, so a session that was opened
            // is closed on each path.
            const ProtocolResult closed = CloseCameraServer(&ctx);
            // Zero confirms the close. A negative result is reported only if nothing failed
            // earlier, so the first error keeps the exit status; a positive one passes without a
            // message.
            if (closed == 0) {
                std::fprintf(out, "session closed\n");
            } else if (closed < 0 && status == kExitOk) {
                status = fail(o, "CloseCameraServer", closed);
            }
        }
    }
    Teardown(&ctx);
    std::fflush(out);
    return status;
}

int runSession(Invocation& in) {
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken, only options: " + in.positionals()[0]);
    SessionOptions o;
    o.viewer = in.viewer();
    // This command asks for HTTP/1.0 and priority 1 unless told otherwise.
    if (!in.has("--http"))
        o.viewer.httpVersion = 10;
    if (!in.has("--priority"))
        o.viewer.priority = 1;
    // Checked before the simulator or a connection is started, so a bad number costs nothing to
    // refuse.
    if (!in.number("--seconds", 0, 3600, o.seconds))
        return kExitUsage;
    if (const std::string* snapshot = in.value("--snapshot"))
        o.snapshot = *snapshot;
    // Has to come before the first use of messages(), since standard output will carry the picture
    // bytes.
    if (o.snapshot == "-")
        setStdoutCarriesData();

    // Declared outside the branch so that the simulator lives until this function returns and
    // serves both passes.
    std::unique_ptr<simulator::Simulator> sim;
    if (o.viewer.host.empty()) {
        simulator::SimulatorOptions simOptions;
        simOptions.cameras = 2;
        // Credentials given for the built-in server are the ones it then demands.
        simOptions.user = o.viewer.user;
        simOptions.password = o.viewer.password;
        sim = std::make_unique<simulator::Simulator>(simOptions);
        if (sim->start() != 0) {
            std::fprintf(stderr, "tespview session: the built-in simulator could not start\n");
            return kExitCamera;
        }
        // With the host filled in, ViewerHost::open sees a given server and does not start a
        // second simulator for the picture phase.
        o.viewer.host = "127.0.0.1";
        o.viewer.port = sim->port();
        std::fprintf(messages(), "simulator: listening on %s:%d\n", o.viewer.host.c_str(),
                     o.viewer.port);
    }
    int status = protocolSession(o);
    // protocolSession returns kExitOk when Ctrl-C merely cut it short and the close went well, so
    // the interrupt becomes an exit status here. A real failure keeps its own status.
    if (status == kExitOk && InterruptScope::requested()) {
        std::fprintf(stderr, "tespview session: interrupted; the session is closed\n");
        return kExitInterrupted;
    }
    if (status == kExitOk && !o.snapshot.empty())
        status = livePictures(o);
    return status;
}

}  // namespace

// The defaults named in the option texts, 3 seconds and snapshot.jpg, are the initial values in
// SessionOptions; change both together.
TESPVIEW_DECLARE_COMMAND({
    .name = "session",
    .arguments = "",
    .summary = "open a session, show what was granted, read the current camera, close; then "
               "watch live pictures and save one",
    .description =
        "The first part speaks the protocol directly: it prints the connection identifier,\n"
        "the granted priority and the current camera. The second goes through a control, as\n"
        "a container would: live pictures for N seconds, the rate of NoticePicture events,\n"
        "and one picture saved as FILE. It asks for HTTP/1.0 and priority 1 unless told\n"
        "otherwise. Ctrl-C closes the session and prints what was seen so far.\n",
    .options = {{"--seconds", "N", "how long to watch the live pictures, 0 to 3600 (3)"},
                {"--snapshot", "FILE",
                 "where the picture goes (snapshot.jpg); - for standard output, \"\" skips the "
                 "pictures"}},
    .groups = kConnectionOptions,
    .interruptible = true,
    .run = runSession,
});

}  // namespace tespview::tool
