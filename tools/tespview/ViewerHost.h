// A control on the tool's main thread, connected to a server or to the built-in simulator, for
// the subcommands that watch, save, steer and record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "EventText.h"
#include "ViewerOptions.h"
#include "control/CPLCtrlCtrl.h"
#include "platform/MessageLoop.h"
#include "tespview/Simulator.h"

namespace tespview::tool {

// Parses one connection option at args[i] (advancing i past its value), for commands that
// parse their own arguments. 1 when it was one, 0 when args[i] is no connection option, -1
// (with the reason printed) for a bad or missing value.
int parseViewerOption(const char* command, const Args& args, std::size_t& i, ViewerOptions& o);

class ViewerHost {
  public:
    ViewerHost(const char* command, ViewerOptions options);
    ViewerHost(const ViewerHost&) = delete;
    ViewerHost& operator=(const ViewerHost&) = delete;
    ~ViewerHost();

    // Starts the built-in simulator when no host is given and sets the control's properties,
    // without opening a session. False, with the reason printed, when the simulator fails.
    bool prepare();
    // prepare(), then opens the session. False, with the reason printed and exitStatus() set,
    // when it does not open in time, fails, or Ctrl-C comes first.
    bool open(std::chrono::milliseconds timeout);
    // open() with a bound that follows the time-outs of the options.
    bool open();
    // Closes the session if one is open and lets its last events fire.
    void close();

    CPLCtrlCtrl& control() { return *control_; }
    const ViewerOptions& options() const { return options_; }
    // The built-in simulator, or null when a host was given.
    simulator::Simulator* simulator() { return sim_.get(); }
    platform::MessageLoop& loop() { return loop_; }
    // Runs the loop until done() holds or the time runs out; false on time-out.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // pumpUntil that also ends on Ctrl-C; false on time-out or interrupt.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Called for every event the control fires, with its line as the script host prints it.
    void onEvent(std::function<void(int32_t id, const std::string& line)> f);
    // Called for every event the control fires, with what it says.
    void onRecord(std::function<void(const EventRecord& e)> f);
    int eventCount(int32_t id) const;
    // The number of events id (kEventNotice...) whose first argument was code, so far.
    int noticeCount(int32_t id, int64_t code) const;
    int sessionNoticeCount(int32_t eventId) const {
        return noticeCount(kEventNoticeSession, eventId);
    }
    // The last error as "CODE TEXT".
    std::string describeError();

    // Prints "tespview COMMAND: WHAT: REASON" for the control's last error, looking into a
    // connection failure (lostServer: the session was aborted); returns the exit status.
    int fail(const std::string& what, bool lostServer = false);
    // The status open() decided on when it failed; kExitOk otherwise.
    int exitStatus() const { return exitStatus_; }
    // Pumps for a short while so that the close's events print, then kExitInterrupted.
    int interrupted();
    // The seconds that a wait for one reply may take, with a margin.
    std::chrono::milliseconds replyBound() const;

  private:
    class Sink;

    const char* command_;
    ViewerOptions options_;
    platform::MessageLoop loop_;
    std::unique_ptr<simulator::Simulator> sim_;
    std::unique_ptr<CPLCtrlCtrl> control_;
    std::shared_ptr<Sink> sink_;
    int exitStatus_ = kExitOk;
};

}  // namespace tespview::tool
