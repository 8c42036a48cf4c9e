// The tool's default command: open a session, show what was granted, run one command, close.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"
#include "protocol/CameraQueries.h"
#include "protocol/SessionContext.h"
#include "tespview/Simulator.h"

namespace tespview::tool {

namespace {

using namespace tespview::protocol;

struct SessionOptions {
    // The connection; this command asks for HTTP/1.0 and priority 1 unless told otherwise.
    ViewerOptions viewer = defaultConnection();
    // The live-picture phase: how long to watch, and where the snapshot goes ("" skips both).
    long seconds = 3;
    std::string snapshot = "snapshot.jpg";

    static ViewerOptions defaultConnection() {
        ViewerOptions v;
        v.httpVersion = 10;
        v.priority = 1;
        return v;
    }
};

// Parses the options; on failure prints why and returns false.
bool parseOptions(const Args& args, SessionOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const int shared = parseViewerOption("session", args, i, o.viewer);
        if (shared < 0)
            return false;
        if (shared > 0)
            continue;
        const std::string& name = args[i];
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "tespview session: %s needs a value\n", name.c_str());
            return false;
        }
        const std::string& value = args[++i];
        long number = 0;
        if (name == "--seconds") {
            if (!parseWholeNumber(value, 0, 3600, number)) {
                std::fprintf(stderr, "tespview session: --seconds wants 0 to 3600\n");
                return false;
            }
            o.seconds = number;
        } else if (name == "--snapshot") {
            o.snapshot = value;
        } else {
            std::fprintf(stderr, "tespview session: unknown option %s\n", name.c_str());
            return false;
        }
    }
    return true;
}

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

int fail(const SessionOptions& o, const char* step, ProtocolResult result) {
    const TespvError_t error = ToErrorCode(result);
    std::fprintf(stderr, "tespview session: %s on %s:%d failed: %s (error %d, result %d)\n", step,
                 o.viewer.host.c_str(), o.viewer.port, describe(error), static_cast<int>(error),
                 result);
    return 1;
}

std::string printable(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// Through a control, as a container would: live pictures for a few seconds, the rate of
// NoticePicture events seen, and one picture saved as the JPEG bytes received.
int livePictures(const SessionOptions& o) {
    ViewerHost host("session", o.viewer);
    if (!host.open(std::chrono::seconds(20)))
        return 1;
    ControlSession& s = host.control().controlSession();
    if (!s.StartPicture()) {
        std::fprintf(stderr, "tespview session: no picture stream: %s\n",
                     host.describeError().c_str());
        return 1;
    }
    const int before = host.eventCount(kEventNoticePicture);
    const auto start = std::chrono::steady_clock::now();
    host.pumpUntil([] { return false; }, std::chrono::seconds(o.seconds));
    // At least one picture, so that there is something to save.
    host.pumpUntil([&] { return host.eventCount(kEventNoticePicture) > before; },
                   std::chrono::seconds(10));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int pictures = host.eventCount(kEventNoticePicture) - before;
    std::printf("pictures: %d NoticePicture events in %.1f s (%.1f per second)\n", pictures,
                elapsed, elapsed > 0 ? pictures / elapsed : 0.0);

    int status = 0;
    int32_t size = 0;
    std::vector<uint8_t> bytes;
    if (s.GetLiveImageAsJpeg(nullptr, 0, &size) && size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        if (!s.GetLiveImageAsJpeg(bytes.data(), size, &size))
            bytes.clear();
    }
    if (bytes.empty()) {
        std::fprintf(stderr, "tespview session: no picture to save: %s\n",
                     host.describeError().c_str());
        status = 1;
    } else {
        std::ofstream f(o.snapshot, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), size);
        f.close();
        if (!f) {
            std::fprintf(stderr, "tespview session: cannot write %s\n", o.snapshot.c_str());
            status = 1;
        } else {
            std::printf("snapshot: %s (%d bytes)\n", o.snapshot.c_str(), size);
        }
    }
    s.StopPicture();
    host.close();
    return status;
}

int runSession(const Args& args) {
    SessionOptions o;
    if (!parseOptions(args, o))
        return 2;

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
            return 1;
        }
        o.viewer.host = "127.0.0.1";
        o.viewer.port = sim->port();
        std::printf("simulator: listening on %s:%d\n", o.viewer.host.c_str(), o.viewer.port);
    }

    SessionContext ctx;
    InitLocks(&ctx);
    int status = 0;
    if (Init(&ctx, o.viewer.host.c_str(), o.viewer.port, o.viewer.httpVersion) != 0) {
        std::fprintf(stderr, "tespview session: invalid host or port\n");
        return 2;
    }
    SetUserAgent(&ctx, nullptr);
    if (!o.viewer.proxyHost.empty() &&
        SetProxy(&ctx, o.viewer.proxyHost.c_str(), o.viewer.proxyPort) != 0) {
        std::fprintf(stderr, "tespview session: the proxy %s does not resolve\n",
                     o.viewer.proxyHost.c_str());
        status = 1;
    }
    if (status == 0 && SetAuth(&ctx, o.viewer.user.c_str(), o.viewer.password.c_str()) != 0) {
        std::fprintf(stderr,
                     "tespview session: user name or password holds characters that "
                     "cannot be sent\n");
        status = 2;
    }
    SetConnectTimeout(&ctx, 5);
    SetReceiveTimeout(&ctx, 10);

    if (status == 0) {
        std::printf("server: %s:%d%s, HTTP/1.%d\n", o.viewer.host.c_str(), o.viewer.port,
                    o.viewer.proxyHost.empty() ? "" : " through proxy",
                    o.viewer.httpVersion == 11 ? 1 : 0);
        auto priority = static_cast<int16_t>(o.viewer.priority);
        const ProtocolResult opened = OpenCameraServer(&ctx, &priority);
        if (opened != 0) {
            status = fail(o, "OpenCameraServer", opened);
        } else {
            std::printf("connection: %s\n", ctx.connectionId.get().value_or("").c_str());
            std::printf("priority: %d\n", o.viewer.priority > 0 ? priority : 0);
            CameraInfo info{};
            const ProtocolResult camera = GetCameraInfo(&ctx, &info);
            if (camera < 0) {
                status = fail(o, "GetCameraInfo", camera);
            } else {
                std::printf("camera %d: type \"%s\", %s, pan %d, tilt %d, zoom %d\n", camera,
                            printable(info.typeText, sizeof info.typeText).c_str(),
                            info.powerOn != 0 ? "powered on" : "powered off", info.pan, info.tilt,
                            info.zoom);
            }
        }
        const ProtocolResult closed = CloseCameraServer(&ctx);
        if (closed == 0) {
            std::printf("session closed\n");
        } else if (closed < 0 && status == 0) {
            status = fail(o, "CloseCameraServer", closed);
        }
    }
    Teardown(&ctx);
    DeleteLocks(&ctx);
    if (status == 0 && !o.snapshot.empty())
        status = livePictures(o);
    return status;
}

}  // namespace

TESPVIEW_COMMAND(
    "session",
    "[--host H] [--port P] [--user U --password W] [--proxy HOST:PORT] "
    "[--http 10|11] [--priority N] [--seconds N] [--snapshot FILE|\"\"]",
    "open a session (on the built-in simulator unless --host is given), print the "
    "connection and priority, read the current camera, close; then watch live pictures "
    "for N seconds (3), print the NoticePicture rate and save one as FILE "
    "(snapshot.jpg)",
    runSession);

}  // namespace tespview::tool
