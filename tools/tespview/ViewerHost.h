// A control on the tool's main thread, connected to a server or to the built-in simulator, for
// the subcommands that watch, save and record live pictures.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "control/CPLCtrlCtrl.h"
#include "platform/MessageLoop.h"
#include "tespview/Simulator.h"

namespace tespview::tool {

// Connection options shared by the viewer commands.
struct ViewerOptions {
    std::string host;  // empty: the built-in simulator
    int port = 80;
    std::string user;
    std::string password;
    std::string proxyHost;
    int proxyPort = 0;
    int httpVersion = 11;
    int priority = 0;
};

// Parses one connection option at args[i] (advancing i past its value). 1 when it was one,
// 0 when args[i] is no connection option, -1 (with the reason printed) for a bad value.
int parseViewerOption(const char* command, const Args& args, std::size_t& i, ViewerOptions& o);

// Parses a whole number from low to high; false when text is not one.
bool parseWholeNumber(const std::string& text, long low, long high, long& out);

class ViewerHost {
  public:
    ViewerHost(const char* command, ViewerOptions options);
    ViewerHost(const ViewerHost&) = delete;
    ViewerHost& operator=(const ViewerHost&) = delete;
    ~ViewerHost();

    // Starts the built-in simulator when no host is given, sets the control's properties and
    // opens the session. False, with the reason printed, when it does not open in time.
    bool open(std::chrono::milliseconds timeout);
    void close();

    CPLCtrlCtrl& control() { return *control_; }
    // The built-in simulator, or null when a host was given.
    simulator::Simulator* simulator() { return sim_.get(); }
    platform::MessageLoop& loop() { return loop_; }
    // Runs the loop until done() holds or the time runs out; false on time-out.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Called for every event the control fires, with its line as the script host prints it.
    void onEvent(std::function<void(int32_t id, const std::string& line)> f);
    int eventCount(int32_t id) const;
    // The last error as "NAME (CODE): TEXT".
    std::string describeError();

  private:
    class Sink;

    const char* command_;
    ViewerOptions options_;
    platform::MessageLoop loop_;
    std::unique_ptr<simulator::Simulator> sim_;
    std::unique_ptr<CPLCtrlCtrl> control_;
    std::shared_ptr<Sink> sink_;
};

}  // namespace tespview::tool
