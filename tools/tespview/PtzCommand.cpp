// tespview ptz: steers a camera (position, preset, home, one step), then prints where it is.
#include <cstdio>

#include "Interrupt.h"
#include "JsonLine.h"
#include "ViewerHost.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"

namespace tespview::tool {

namespace {

enum class Move { None, Position, Preset, Home, Step };

// The numbers are long because the option parser stores into long; they are narrowed after their
// ranges have been checked. An axis left at tespvNoop is one the user did not name, and it is
// handed on like that to OperateCamera.
struct PtzPlan {
    long camera = 0;  // 0: the current camera
    Move move = Move::None;
    int32_t pan = tespvNoop, tilt = tespvNoop, zoom = tespvNoop;
    long preset = 0;
    std::string step;
};

// A step: a direction of OperatePanTilt, or of OperateZoom for in and out.
struct StepWay {
    const char* name;
    bool zoom;
    int32_t direction;
};
// parsePlan checks the user's word against this table and step() looks up the direction in it, so
// a new row is accepted and carried out without further change, apart from the message and help
// text that list the words.
constexpr StepWay kSteps[] = {{"left", false, tespvOpPTLeft}, {"right", false, tespvOpPTRight},
                              {"up", false, tespvOpPTUp},     {"down", false, tespvOpPTDown},
                              {"in", true, tespvOpZoomIn},    {"out", true, tespvOpZoomOut}};

// Returns kExitOk with the plan filled, or the usage status after the complaint. It needs no
// connection, so a bad command line is found before the server is asked for anything.
int parsePlan(Invocation& in, PtzPlan& p) {
    if (!in.positionals().empty())
        return in.usageError("no arguments are taken, only options: " + in.positionals()[0]);
    long pan = 0, tilt = 0, zoom = 0;
    if (!in.number("--camera", 1, 8, p.camera) || !in.number("--pan", -100000, 100000, pan) ||
        !in.number("--tilt", -100000, 100000, tilt) || !in.number("--zoom", 0, 100000, zoom) ||
        !in.number("--preset", 1, 20, p.preset))
        return kExitUsage;
    // The three axes together count as one move: "--pan 10 --tilt 5" gives one, while "--pan 10
    // --home" gives two and is refused.
    const bool position = in.has("--pan") || in.has("--tilt") || in.has("--zoom");
    const int moves =
        int(position) + int(in.has("--preset")) + int(in.has("--home")) + int(in.has("--step"));
    if (moves > 1)
        return in.usageError("one move at a time: a position, --preset, --home or --step");
    if (in.has("--preset") && in.has("--camera"))
        return in.usageError("--preset goes without --camera: a preset names its camera");
    if (position) {
        p.move = Move::Position;
        // Presence is asked for and not the value, because 0 is a real position: "--pan 0" moves
        // to 0, and no --pan gives tespvNoop.
        p.pan = in.has("--pan") ? static_cast<int32_t>(pan) : tespvNoop;
        p.tilt = in.has("--tilt") ? static_cast<int32_t>(tilt) : tespvNoop;
        p.zoom = in.has("--zoom") ? static_cast<int32_t>(zoom) : tespvNoop;
    } else if (in.has("--preset")) {
        p.move = Move::Preset;
    } else if (in.has("--home")) {
        p.move = Move::Home;
    } else if (const std::string* step = in.value("--step")) {
        p.move = Move::Step;
        p.step = *step;
        bool known = false;
        for (const StepWay& w : kSteps)
            known = known || p.step == w.name;
        if (!known)
            return in.usageError("--step wants left, right, up, down, in or out, not \"" + p.step +
                                 "\"");
    }
    return kExitOk;
}

// takeControl has to succeed before move is called. Both work by the same pattern: note how many
// notices of a kind have come, send the request, then wait until the count has grown. Failures are
// returned as false with the exit status in the reference argument.
class Steering {
  public:
    Steering(ViewerHost& host, Invocation& in)
        : host_(host), in_(in), s_(host.control().controlSession()) {}

    // Takes the camera control right: true once it is granted.
    bool takeControl(int& status) {
        // Counted before the request is sent, since the answer may arrive before the wait begins.
        // A count taken afterwards would already include it, and the wait would run to its end.
        const int granted = host_.sessionNoticeCount(tespvNoticeControlOK);
        const int refused = host_.sessionNoticeCount(tespvNoticeControlReject);
        if (!s_.GetControl()) {
            status = host_.fail("GetControl");
            return false;
        }
        // A refusal ends the wait as well, so the user need not sit out the full bound. The result
        // is not used: the session status below decides.
        host_.waitFor(
            [&] {
                return host_.sessionNoticeCount(tespvNoticeControlOK) > granted ||
                       host_.sessionNoticeCount(tespvNoticeControlReject) > refused;
            },
            host_.replyBound());
        if (host_.control().getSessionStatus() == tespvSessionControlOK)
            return true;
        // The interrupt is tested first, so that Ctrl-C during the wait is reported as such and
        // not as a time-out.
        if (InterruptScope::requested()) {
            status = host_.interrupted();
        } else if (host_.sessionNoticeCount(tespvNoticeControlReject) > refused) {
            in_.complain(
                "the camera control right was refused (a higher priority may help: "
                "--priority N)");
            status = kExitCamera;
        } else {
            in_.complain("the camera control right was not granted in time");
            status = kExitTimeout;
        }
        return false;
    }

    // Runs the move; true when the camera took it. moved tells whether its notice came.
    bool move(const PtzPlan& p, int32_t camera, bool& moved, int& status) {
        // Taken before any request of this move. It is also passed to step(), so a notice that
        // arrives while the step is running still counts for the wait at the end.
        const int before = host_.noticeCount(kEventNoticeCamera, tespvNoticePTZBChange);
        bool ok = false;
        const char* what = "OperateCamera";
        if (p.move == Move::Position) {
            // A camera already in place sends no notice: nothing to wait for.
            int32_t pan = 0, tilt = 0, zoom = 0, backLight = 0;
            // Axes that were not named count as matching. With the camera at pan 100, tilt 0, zoom
            // 500, "--pan 100" is in place, and "--pan 100 --zoom 400" is not. If the query fails,
            // the shortcut is skipped and the move is sent anyway.
            if (s_.GetCameraPos(camera, &pan, &tilt, &zoom, &backLight) &&
                (p.pan == tespvNoop || p.pan == pan) && (p.tilt == tespvNoop || p.tilt == tilt) &&
                (p.zoom == tespvNoop || p.zoom == zoom)) {
                // Reported as moved although nothing was sent, which keeps runPtz from complaining
                // that no notice came.
                moved = true;
                return true;
            }
            ok = s_.OperateCamera(camera, p.pan, p.tilt, p.zoom, tespvNoop);
        } else if (p.move == Move::Home) {
            int32_t tele = 0, wide = 0;
            // Home is put together from a position: pan and tilt 0 with the wide end of the
            // camera's own zoom range. Without that range no move is sent.
            ok = s_.GetZoomRange(camera, &tele, &wide) &&
                 s_.OperateCamera(camera, 0, 0, wide, tespvNoop);
        } else if (p.move == Move::Preset) {
            what = "SelectPreset";
            // The camera argument plays no part here, as the preset decides which camera moves.
            ok = s_.SelectPreset(static_cast<int32_t>(p.preset));
        } else {
            what = "the step";
            // OperatePanTilt and OperateZoom take no camera, so the wanted one has to be made
            // current first.
            ok = selectCamera(camera, status) && step(p.step, before);
        }
        if (!ok) {
            // selectCamera reports its failures itself and sets the status. Only a failure that
            // has not been reported yet is turned into one here, so the user sees one message.
            if (status == kExitOk)
                status = host_.fail(what);
            return false;
        }
        // A notice that does not come is no failure: the result is still true with moved false,
        // and the caller words the doubt. After a step the notice may already be in, and the wait
        // then has nothing left to wait for.
        moved = host_.waitFor(
            [&] { return host_.noticeCount(kEventNoticeCamera, tespvNoticePTZBChange) > before; },
            std::chrono::seconds(host_.options().recvTimeout));
        return true;
    }

  private:
    // Makes camera current for the moves that act on the current camera.
    bool selectCamera(int32_t camera, int& status) {
        // Without this test a request for the camera that is already current would be followed by
        // a wait for a change notice that may not come.
        if (host_.control().getCurrentCamera().cameraId == camera)
            return true;
        // Noted before SelectCamera for the same reason as in takeControl: the notice may be
        // faster than the wait.
        const int switched = host_.noticeCount(kEventNoticeCamera, tespvNoticeCamChange);
        if (!s_.SelectCamera(camera)) {
            status = host_.fail("SelectCamera");
            return false;
        }
        if (!host_.waitFor(
                [&] {
                    return host_.noticeCount(kEventNoticeCamera, tespvNoticeCamChange) > switched;
                },
                host_.replyBound())) {
            in_.complain("camera " + std::to_string(camera) + " was not switched to in time");
            status = InterruptScope::requested() ? host_.interrupted() : kExitTimeout;
            return false;
        }
        return true;
    }

    // Starts a continuous move, lets it run until its notice or a quarter second, stops it.
    bool step(const std::string& name, int before) {
        for (const StepWay& w : kSteps) {
            if (name != w.name)
                continue;
            // Both methods have the same signature, so one pointer serves to start the move and to
            // stop it. The stop has to go to the method that started it, as zoom and pan/tilt have
            // stop codes of their own.
            auto run = w.zoom ? &ControlSession::OperateZoom : &ControlSession::OperatePanTilt;
            if (!(s_.*run)(w.direction))
                return false;
            // The result is ignored on purpose: whether the notice came, the time ran out or the
            // wait was cut short, the stop below has to be sent, or the camera would go on moving.
            host_.waitFor(
                [&] {
                    return host_.noticeCount(kEventNoticeCamera, tespvNoticePTZBChange) > before;
                },
                std::chrono::milliseconds(250));
            // The step counts as done only if the stop was accepted too. The braces give both
            // branches the type int32_t, which the conditional needs if the two constants come
            // from different enumerations.
            return (s_.*run)(w.zoom ? int32_t{tespvOpZoomStop} : int32_t{tespvOpPTStop});
        }
        return false;
    }

    ViewerHost& host_;
    Invocation& in_;
    ControlSession& s_;
};

// Asks the camera where it is now instead of repeating the target, so the output also holds for
// presets and steps, whose end position is not known beforehand.
int printPosition(ViewerHost& host, Invocation& in, int32_t camera, bool moved, bool moving) {
    int32_t pan = 0, tilt = 0, zoom = 0, backLight = 0;
    if (!host.control().controlSession().GetCameraPos(camera, &pan, &tilt, &zoom, &backLight))
        return host.fail("GetCameraPos");
    if (in.json()) {
        Json j{{"camera", camera},
               {"pan", pan},
               {"tilt", tilt},
               {"zoom", zoom},
               {"back_light", backLight}};
        // Present only when a move was asked for, so a plain position query does not show a
        // misleading false.
        if (moving)
            j["moved"] = moved;
        std::printf("%s\n", jsonLine(j).c_str());
    } else {
        std::printf("camera %d: pan %d, tilt %d, zoom %d, back light %s\n", camera, pan, tilt, zoom,
                    backLight != 0 ? "on" : "off");
    }
    return kExitOk;
}

int runPtz(Invocation& in) {
    PtzPlan plan;
    if (const int r = parsePlan(in, plan); r != kExitOk)
        return r;
    // A copy, so that raising the priority leaves the invocation's own options alone.
    ViewerOptions options = in.viewer();
    // The control right goes only to a session of priority 1 or more.
    if (!in.has("--priority"))
        options.priority = 1;
    ViewerHost host("ptz", options);
    if (!host.open())
        return host.exitStatus();
    // Resolved after open(), because 0 stands for the session's current camera.
    int32_t camera = plan.camera > 0 ? static_cast<int32_t>(plan.camera)
                                     : host.control().getCurrentCamera().cameraId;
    bool moved = false;
    if (plan.move != Move::None) {
        Steering steering(host, in);
        int status = kExitOk;
        // The move is tried only once the right is granted. Whichever of the two fails has left
        // its status.
        if (!steering.takeControl(status) || !steering.move(plan, camera, moved, status))
            return status;
        // Given back before the position is read: the query does not need the right, and other
        // clients get their turn sooner.
        host.control().controlSession().ReleaseControl();
        // A preset moves the camera it names, which is current afterwards.
        if (plan.move == Move::Preset)
            camera = host.control().getCurrentCamera().cameraId;
        if (InterruptScope::requested())
            return host.interrupted();
        if (!moved)
            in.complain("no move notice came within " + std::to_string(host.options().recvTimeout) +
                        " s: the camera may have been there already");
    }
    // The position query comes before the close, and its status is kept so that a failure there
    // still becomes the command's exit status.
    const int status = printPosition(host, in, camera, moved, plan.move != Move::None);
    host.close();
    return status;
}

}  // namespace

TESPVIEW_DECLARE_COMMAND({
    .name = "ptz",
    .arguments = "",
    .summary = "steer a camera: move it, go to a preset or home, or take a step; print where it is",
    .description =
        "Without a move it prints the camera's position. With one it takes the camera control\n"
        "right, moves, waits for the move's notice (up to the reply time-out), gives the right\n"
        "back and prints the new position. It asks for priority 1 unless told otherwise.\n"
        "Home is pan 0, tilt 0 and the widest zoom. A step runs a continuous move for a\n"
        "moment (until its notice, at most a quarter second) and stops it.\n",
    .options = {{"--camera", "N", "the camera, 1 to 8 (the current one)"},
                {"--pan", "P", "pan to P"},
                {"--tilt", "T", "tilt to T"},
                {"--zoom", "Z", "zoom to Z; any of the three may be left out"},
                {"--preset", "N", "go to preset N, 1 to 20, on the camera it names"},
                {"--home", nullptr, "go home: pan 0, tilt 0, the widest zoom"},
                {"--step", "left|right|up|down|in|out", "take one step that way"}},
    .groups = kConnectionOptions | kJsonOption,
    .interruptible = true,
    .run = runPtz,
});

}  // namespace tespview::tool
