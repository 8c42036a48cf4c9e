// The simulator's state and command handlers, shared by its source files.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "tespview/Simulator.h"
#include "tools/simulator/HttpServer.h"
#include "tools/simulator/Text.h"

namespace tespview::simulator {

using Clock = std::chrono::steady_clock;

struct Notice {
    int code = 0;
    std::string body;
};

struct Session {
    std::string id;
    int priority = 0;
    bool noVideo = false;
    int width = 0, height = 0;
    int channel = 0;
    std::deque<Notice> notices;
    std::array<bool, 24> masked{};    // inputs, outputs, motion areas left out of notice 52
    std::map<int, int> panoramaSent;  // camera -> panorama version this session holds
    int pictures = 0;
    bool closing = false;  // closed by the server: only the notice 23 is still delivered
    int version = 10;
    std::string address;
    Clock::time_point opened;
};

struct ContactName {
    std::string english;
    std::string japanese;  // UTF-8
};

struct Simulator::Impl {
    explicit Impl(SimulatorOptions opts);

    // Entry point of every request.
    HttpReply handle(const HttpRequest& request, HttpExchange& exchange);

    // Everything below runs with `mutex` held.
    using Lock = std::unique_lock<std::mutex>;
    // Finds the session the request names and runs its command's handler (Commands.cpp).
    HttpReply dispatch(const std::string& command, const Params& params, const HttpRequest& request,
                       HttpExchange& exchange, Lock& lock);
    void queueNotice(Session& session, int code, const std::string& body);
    void broadcast(int code, const std::string& body);
    void switchTo(int id);
    void notifyMove(int id, int code);
    void notifyContacts(const Contacts& before);
    void checkControlExpiry();
    void grantNext();
    void dropSession(const std::string& id);
    int waitTimeFor(std::size_t position) const;
    std::string cameraInfoBody(int id) const;
    std::string positionBody(int id) const;
    std::string contactsBody() const;
    bool validCameraPresent(int id) const;
    const std::string& panoramaPicture(int id);

    SimulatorOptions options;
    mutable std::mutex mutex;
    std::condition_variable noticeCv;
    mutable std::condition_variable requestCv;
    std::array<CameraState, 9> cameras;  // by id; index 0 unused
    std::array<uint32_t, 9> frames{};
    int current = 1;
    std::vector<Preset> presets;
    Contacts contacts;
    std::array<ContactName, 16> contactNames;  // inputs 1-8, outputs 1-8
    std::map<std::string, Session> sessions;
    std::string holder;
    Clock::time_point holderSince;
    std::deque<std::string> queue;
    ServerAccess access = ServerAccess::Open;
    int nrLevel = 1;
    std::deque<Fault> faults;
    std::deque<RecordedRequest> log;  // the latest kMaxLogged requests
    std::size_t requestTotal = 0;     // requests since the last clearRequests()
    static constexpr std::size_t kMaxLogged = 4096;
    uint32_t nextSession = 1;
    Clock::time_point started = Clock::now();
    std::map<int, std::pair<int, std::string>> panoramas;  // camera -> version, picture
    std::map<std::tuple<int, int, int, int>, std::string> pictureCache;  // camera, w, h, phase
    std::string version;  // GetSystemInfo version text
    std::unique_ptr<HttpServer> server;
    bool stopping = false;
};

}  // namespace tespview::simulator
