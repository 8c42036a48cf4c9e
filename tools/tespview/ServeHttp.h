// The web viewer's HTTP server. Its threads never touch the control: what needs the control
// is handed to the control's thread through the MainQueue and waited for.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "ServeAccess.h"
#include "ServeHub.h"

namespace httplib {
class Server;
}

namespace tespview::tool::serve {

class SessionKeeper;

struct ServeSettings {
    ListenAddress listen;
    std::string token;  // empty: none asked for
    std::string recordDir = ".";
    // How long a request waits for the control's thread.
    std::chrono::milliseconds callTimeout{30000};
};

class WebServer {
  public:
    // Pictures and events are read on the server's threads; the keeper only through queue.
    WebServer(ServeSettings settings, MainQueue& queue, PictureHub& pictures, EventHub& events,
              SessionKeeper& keeper);
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;
    ~WebServer();

    // Binds the listening socket; false with the reason in error.
    bool bind(std::string& error);
    int port() const { return port_; }
    // Serves on a thread of its own until stop().
    void start();
    // Ends every stream and joins the server's threads.
    void stop();

  private:
    void routes();

    ServeSettings settings_;
    MainQueue& queue_;
    PictureHub& pictures_;
    EventHub& events_;
    SessionKeeper& keeper_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> streams_{0};
    std::atomic<int> eventStreams_{0};
};

}  // namespace tespview::tool::serve
