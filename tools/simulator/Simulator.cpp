// The simulator's public face: life cycle, request entry with faults and authentication, and
// the state that tests read and change.
#include "tespview/Simulator.h"

#include <algorithm>

#include "tools/simulator/Pictures.h"
#include "tools/simulator/SimulatorImpl.h"

namespace tespview::simulator {

namespace {

// Indexed by camera id minus one, so camera 3 reports "(none)" and camera 5 "(unknown)".
const char* const kTypes[8] = {"QC-40",     "QC-30H", "(none)", "QC-40",
                               "(unknown)", "QC-10",  "QC-40",  "QC-30H"};
// "Camera" in Japanese, followed by the number.
const char* const kCameraJapanese = "\xE3\x82\xAB\xE3\x83\xA1\xE3\x83\xA9";

// "/-pnhttp-01-/GetNotice" yields "GetNotice". A missing name or a further slash yields an empty
// string, which handle() answers with 404. The name itself is not checked here.
std::string commandOf(const std::string& path) {
    static const std::string prefix = "/-pnhttp-01-/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        std::string rest = path.substr(prefix.size());
        if (!rest.empty() && rest.find('/') == std::string::npos) {
            return rest;
        }
        return {};
    }
    return path == "/service-tool/-camera-" ? "service-tool" : std::string();
}

void damageJpeg(std::string& body, JpegDamage damage) {
    switch (damage) {
        case JpegDamage::NoEndMarker:
            if (body.size() >= 2) {
                // A picture from makeJpeg ends with the two-byte EOI marker, so cutting two bytes
                // removes exactly that.
                body.resize(body.size() - 2);
            }
            break;
        case JpegDamage::CorruptData: {
            std::size_t sos = body.find("\xff\xda");
            if (sos != std::string::npos && body.size() > sos + 40) {
                // Starting 20 bytes after the SOS marker leaves the scan header of a
                // three-component picture intact, so the damage falls in the entropy-coded data.
                // Every seventh position receives a restart marker (FF D0), and the loop bound
                // keeps both writes inside the body.
                for (std::size_t i = sos + 20; i + 2 < body.size(); i += 7) {
                    body[i] = '\xff';
                    body[i + 1] = '\xd0';
                }
            }
            break;
        }
        case JpegDamage::NotJpeg:
            body = "this is not a picture\r\n";
            break;
        case JpegDamage::NoInfoSegment:
        case JpegDamage::WrongInfoSize:
            break;  // made at encoding time
    }
}

}  // namespace

// handle() passes delayMs on as the reply's stallMs instead of sleeping, and the command is not
// carried out. As with the other factories, an empty command matches every request.
Fault Fault::stall(int ms, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.action = FaultAction::Stall;
    f.delayMs = ms;
    return f;
}
// The action keeps its default, so the request is answered in the ordinary way once the pause is
// over.
Fault Fault::delay(int ms, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.delayMs = ms;
    return f;
}
Fault Fault::act(FaultAction action, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.action = action;
    return f;
}
Fault Fault::status(int httpStatus, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.httpStatus = httpStatus;
    return f;
}
// Unlike status(), this leaves the HTTP status at 200 and reports the error through the server
// status and an "error=" body.
Fault Fault::result(int serverStatus, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.serverStatus = serverStatus;
    return f;
}
// The body is swapped after the command has run, so its effects on the simulator's state remain.
Fault Fault::replaceBody(std::string body, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.body = std::move(body);
    return f;
}
Fault Fault::wrongLength(int delta, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.action = FaultAction::WrongContentLength;
    f.lengthDelta = delta;
    return f;
}
Fault Fault::badJpeg(JpegDamage damage, std::string command) {
    Fault f;
    f.command = std::move(command);
    f.action = FaultAction::BadJpeg;
    f.damage = damage;
    return f;
}

Simulator::Impl::Impl(SimulatorOptions opts) : options(std::move(opts)) {
    version = options.version;
    // Clamped before the loop below uses it to decide which of the eight cameras are present.
    options.cameras = std::clamp(options.cameras, 1, 8);
    for (int id = 1; id <= 8; ++id) {
        CameraState& c = cameras[id];
        // All eight entries get a type and names, even those beyond options.cameras; those are
        // merely marked as not present.
        c.present = id <= options.cameras;
        c.typeText = kTypes[id - 1];
        c.name = "Camera " + std::to_string(id);
        c.nameJapanese = kCameraJapanese + std::to_string(id);
    }
    // "Input" and "Output" in Japanese, followed by the number.
    for (int i = 1; i <= 8; ++i) {
        // The sixteen names share one array: inputs at 0 to 7, outputs at 8 to 15, so output 1 is
        // at index 1 + 7 = 8. setContactName() relies on the same layout.
        contactNames[static_cast<std::size_t>(i - 1)] = {
            "Input " + std::to_string(i), "\xE5\x85\xA5\xE5\x8A\x9B" + std::to_string(i)};
        contactNames[static_cast<std::size_t>(i + 7)] = {
            "Output " + std::to_string(i), "\xE5\x87\xBA\xE5\x8A\x9B" + std::to_string(i)};
    }
    Preset entrance;
    entrance.id = 1;
    entrance.name = "Entrance";
    entrance.nameJapanese = "\xE5\x85\xA5\xE5\x8F\xA3";
    entrance.pan = -4000;
    entrance.tilt = -1000;
    entrance.zoom = 2000;
    entrance.focusMode = 0;
    Preset parking;
    parking.id = 2;
    parking.name = "Parking";
    parking.nameJapanese = "\xE9\xA7\x90\xE8\xBB\x8A\xE5\xA0\xB4";
    parking.pan = 6000;
    parking.tilt = -2500;
    parking.zoom = 3500;
    parking.backLight = true;
    parking.focusMode = 1;
    parking.focusValue = 620;
    Preset gate;
    gate.id = 3;
    gate.name = "Gate";
    // The preset must refer to a camera that is present, so it falls back to camera 1 when there
    // is just one.
    gate.cameraId = options.cameras >= 2 ? 2 : 1;
    gate.pan = 0;
    gate.tilt = 0;
    gate.zoom = 4500;
    presets = {entrance, parking, gate};
}

// Runs under the mutex except during a fault's delay. The order matters: the request is logged, a
// fault is picked, transport faults return early, a forced status comes before authentication, and
// the command runs only if nothing has answered yet. The fault's edits to the body and headers
// come last.
HttpReply Simulator::Impl::handle(const HttpRequest& request, HttpExchange& exchange) {
    Lock lock(mutex);
    const std::string command = commandOf(request.path);
    // The oldest entry makes room for the new one. requestTotal is not bounded this way, so
    // requestCount() can exceed the number of entries requests() returns.
    if (log.size() >= kMaxLogged) {
        log.pop_front();
    }
    log.push_back({request.raw, request.target, command});
    ++requestTotal;
    // The wake-up comes on arrival, before any answer exists. A test returning from
    // waitForRequests() must not assume that the command has already taken effect.
    requestCv.notify_all();

    std::optional<Fault> fault;
    // Faults are tried in the order they were added and the first match wins, so an early fault
    // with an empty command hides later, more specific ones.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->command.empty() || it->command == command) {
            // Copied, because the erase below may destroy the list entry while the fault is needed
            // until the end of the method.
            fault = *it;
            // A count of 2 serves two requests and is then erased. A count of zero or less is not
            // used up and stays until clearFaults().
            if (it->count > 0 && --it->count == 0) {
                faults.erase(it);
            }
            break;
        }
    }

    HttpReply reply;
    bool answered = false;
    if (fault) {
        reply.action = fault->action;
        reply.lengthDelta = fault->lengthDelta;
        // Returns before authentication and dispatch, so a stalled request leaves the cameras and
        // sessions as they were.
        if (fault->action == FaultAction::Stall) {
            reply.stallMs = fault->delayMs;
            return reply;
        }
        if (fault->delayMs > 0) {
            // Sleeping with the mutex held would block other requests and the test's own calls.
            // State may change meanwhile, so nothing read from it before this point is reused. The
            // pause ends early when the server stops.
            lock.unlock();
            server->pause(fault->delayMs);
            lock.lock();
        }
        if (fault->action == FaultAction::CloseBeforeReply ||
            fault->action == FaultAction::ResetBeforeReply) {
            return reply;
        }
        // The HTTP status takes precedence when a fault sets both kinds. For 304 the text is still
        // filled in, but noBody marks the reply as having no body.
        if (fault->httpStatus) {
            reply.status = fault->httpStatus;
            reply.body = "error=" + std::to_string(fault->httpStatus) + "\r\n";
            reply.noBody = fault->httpStatus == 304;
            answered = true;
        } else if (fault->serverStatus) {
            reply.serverStatus = *fault->serverStatus;
            reply.body = "error=" + std::to_string(*fault->serverStatus) + "\r\n";
            answered = true;
        }
    }

    // A status forced by a fault is sent even to a client without credentials. Authentication is
    // required only when both user and password are set.
    if (!answered && !options.user.empty() && !options.password.empty()) {
        const std::string* auth = request.header("authorization");
        std::string decoded;
        // The tests run left to right: the header must exist before it is compared, and decoded is
        // meaningful only once base64Decode has succeeded. The scheme name is matched
        // case-sensitively.
        bool ok = auth && auth->compare(0, 6, "Basic ") == 0 &&
                  base64Decode(auth->substr(6), decoded) &&
                  decoded == options.user + ":" + options.password;
        if (!ok) {
            reply.status = 401;
            reply.body = "401 Unauthorized\r\n";
            reply.extraHeaders.push_back("WWW-Authenticate: Basic realm=\"camera server\"");
            answered = true;
        }
    }

    if (!answered) {
        // dispatch() returns a whole new reply, which would wipe the transport fault set above.
        // The two values are saved here and put back afterwards.
        FaultAction action = reply.action;
        int delta = reply.lengthDelta;
        if (command.empty()) {
            reply.status = 404;
            reply.body = "404 Not Found\r\n";
        } else {
            Params params = parseQuery(request.query);
            // The lock object itself is handed over, so the mutex is held when the command starts.
            reply = dispatch(command, params, request, exchange, lock);
        }
        reply.action = action;
        reply.lengthDelta = delta;
    }

    if (fault) {
        // These edits apply to whatever answer was produced, including a 401 or 404.
        if (fault->body) {
            reply.body = *fault->body;
        }
        if (fault->contentType) {
            // Set before the picture test below, so a fault that also changes the type away from
            // image/jpeg leaves the picture undamaged.
            reply.contentType = *fault->contentType;
        }
        reply.extraHeaders.insert(reply.extraHeaders.end(), fault->extraHeaders.begin(),
                                  fault->extraHeaders.end());
        if (fault->action == FaultAction::BadJpeg && reply.contentType == "image/jpeg") {
            // The same test as in stampFrame(): both need the information segment directly after
            // SOI.
            bool hasInfo =
                reply.body.size() >= 2 + kInfoSegmentSize && reply.body.compare(6, 2, "QX") == 0;
            if (hasInfo && (fault->damage == JpegDamage::NoInfoSegment ||
                            fault->damage == JpegDamage::WrongInfoSize)) {
                // Re-encode the same picture with the information segment changed.
                PictureParams picture;
                // Camera and size are read back from the segment, since the reply carries no other
                // description of the picture. The extra 2 is the length of SOI.
                picture.camera = static_cast<unsigned char>(reply.body[2 + kInfoCameraOffset]);
                picture.width =
                    (static_cast<unsigned char>(reply.body[2 + kInfoWidthOffset]) << 8) |
                    static_cast<unsigned char>(reply.body[3 + kInfoWidthOffset]);
                picture.height =
                    (static_cast<unsigned char>(reply.body[2 + kInfoHeightOffset]) << 8) |
                    static_cast<unsigned char>(reply.body[3 + kInfoHeightOffset]);
                picture.quality = options.jpegQuality;
                picture.infoSegment = fault->damage == JpegDamage::WrongInfoSize;
                // A picture 320 pixels wide announces 336 while its frame header still says 320.
                // For NoInfoSegment the value has no effect.
                picture.infoWidth = picture.width + 16;
                reply.body = makeJpeg(picture);
            } else {
                damageJpeg(reply.body, fault->damage);
            }
        }
    }
    return reply;
}

// The handler captures the raw Impl pointer, which stays valid as long as impl_ owns the object.
// Settings are taken from impl_->options because the parameter has been moved from by then.
Simulator::Simulator(SimulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
    Impl* impl = impl_.get();
    impl_->server = std::make_unique<HttpServer>(
        [impl](const HttpRequest& request, HttpExchange& exchange) {
            return impl->handle(request, exchange);
        },
        impl_->options.bindAddress, impl_->options.port, impl_->options.idleTimeoutMs,
        impl_->options.maxConnections);
}

// Stopping comes first, while the Impl that the handler points to still exists.
Simulator::~Simulator() {
    stop();
}

int Simulator::start() {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        // Clears the flag left by an earlier stop().
        impl_->stopping = false;
    }
    return impl_->server->start();
}

// Waiters on noticeCv are woken before the server is stopped. The mutex is released in between,
// because a handler that is still running needs it to finish.
void Simulator::stop() {
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        impl_->stopping = true;
        impl_->noticeCv.notify_all();
    }
    impl_->server->stop();
}

int Simulator::port() const {
    return impl_->server->port();
}
const SimulatorOptions& Simulator::options() const {
    return impl_->options;
}

// An id outside 1 to 8 gives a default state instead of an error.
CameraState Simulator::camera(int id) const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return id >= 1 && id <= 8 ? impl_->cameras[id] : CameraState{};
}

// Replaces the whole state silently. Use moveCamera() or setCameraPower() when clients should
// receive a notice.
void Simulator::setCamera(int id, const CameraState& state) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (id >= 1 && id <= 8) {
        impl_->cameras[id] = state;
    }
}

int Simulator::currentCamera() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->current;
}

void Simulator::switchCamera(int id) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->switchTo(id);
}

// The values are stored as given, without range checks, and notifyMove() then runs with code 41.
void Simulator::moveCamera(int id, int pan, int tilt, int zoom) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (id < 1 || id > 8) {
        return;
    }
    CameraState& c = impl_->cameras[id];
    c.pan = pan;
    c.tilt = tilt;
    c.zoom = zoom;
    impl_->notifyMove(id, 41);
}

void Simulator::setCameraPower(int id, bool on) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // Setting the power state a camera already has is ignored, so repeated calls cause no repeated
    // notices.
    if (id < 1 || id > 8 || impl_->cameras[id].poweredOn == on) {
        return;
    }
    impl_->cameras[id].poweredOn = on;
    // Sessions hear of a power change only for the current camera: code 21 for on, 22 for off. For
    // other cameras the state changes silently.
    if (id == impl_->current) {
        impl_->broadcast(on ? 21 : 22, "camera_id=" + std::to_string(id) + "\r\n");
    }
}

void Simulator::updatePanorama(int id) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (id >= 1 && id <= 8) {
        impl_->cameras[id].panoramaVersion++;
    }
}

std::vector<Preset> Simulator::presets() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->presets;
}

void Simulator::setPresets(std::vector<Preset> presets) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->presets = std::move(presets);
}

Contacts Simulator::contacts() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->contacts;
}

namespace {

// The member pointer selects inputs, outputs or motion, so the three setters share the locking and
// range check. Contact 1 is stored at index 0, and numbers outside 1 to 8 are ignored.
void setContact(Simulator::Impl& impl, std::array<int, 8> Contacts::*group, int number, int value) {
    std::lock_guard<std::mutex> g(impl.mutex);
    if (number < 1 || number > 8) {
        return;
    }
    // notifyContacts() needs the earlier state, so the copy must be taken before the write.
    Contacts before = impl.contacts;
    (impl.contacts.*group)[static_cast<std::size_t>(number - 1)] = value ? 1 : 0;
    impl.notifyContacts(before);
}

}  // namespace

void Simulator::setInput(int number, int value) {
    setContact(*impl_, &Contacts::inputs, number, value);
}
void Simulator::setOutput(int number, int value) {
    setContact(*impl_, &Contacts::outputs, number, value);
}
void Simulator::setMotion(int number, int value) {
    setContact(*impl_, &Contacts::motion, number, value);
}

void Simulator::setContacts(const Contacts& contacts) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    Contacts before = impl_->contacts;
    impl_->contacts = contacts;
    for (auto* group :
         {&impl_->contacts.inputs, &impl_->contacts.outputs, &impl_->contacts.motion}) {
        for (int& v : *group) {
            // Any non-zero value becomes 1, so 5 is stored as 1. This precedes notifyContacts(),
            // which then sees normalised values.
            v = v ? 1 : 0;
        }
    }
    impl_->notifyContacts(before);
}

std::vector<std::string> Simulator::inputNames() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back(impl_->contactNames[static_cast<std::size_t>(i)].english);
    }
    return names;
}

void Simulator::setContactName(bool output, int number, const std::string& english,
                               const std::string& japanese) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (number >= 1 && number <= 8) {
        // Output 3 lands at index 8 + 3 - 1 = 10, input 3 at index 2.
        impl_->contactNames[static_cast<std::size_t>((output ? 8 : 0) + number - 1)] = {english,
                                                                                        japanese};
    }
}

namespace {

// Reads the holder and the queue as well as the session, so the caller must hold the mutex.
SessionView viewOf(const Simulator::Impl& impl, const Session& s) {
    SessionView v;
    v.connectionId = s.id;
    v.priority = s.priority;
    v.noVideo = s.noVideo;
    v.imageWidth = s.width;
    v.imageHeight = s.height;
    v.videoChannel = s.channel;
    v.hasControl = impl.holder == s.id;
    v.waitingForControl = std::find(impl.queue.begin(), impl.queue.end(), s.id) != impl.queue.end();
    v.queuedNotices = s.notices.size();
    v.pictures = s.pictures;
    return v;
}

}  // namespace

std::vector<SessionView> Simulator::sessions() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    // Expiry is evaluated on demand here, so that the views do not show control that has already
    // run out. The other control queries do the same.
    impl_->checkControlExpiry();
    std::vector<SessionView> all;
    for (const auto& entry : impl_->sessions) {
        all.push_back(viewOf(*impl_, entry.second));
    }
    return all;
}

std::optional<SessionView> Simulator::session(const std::string& connectionId) const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->checkControlExpiry();
    auto it = impl_->sessions.find(connectionId);
    if (it == impl_->sessions.end()) {
        return std::nullopt;
    }
    return viewOf(*impl_, it->second);
}

std::string Simulator::controlHolder() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->checkControlExpiry();
    return impl_->holder;
}

std::vector<std::string> Simulator::controlQueue() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->checkControlExpiry();
    return {impl_->queue.begin(), impl_->queue.end()};
}

// Without a holder there is nothing to do. Otherwise notice 32 is queued for the losing session
// before control is passed on.
void Simulator::revokeControl() {
    std::lock_guard<std::mutex> g(impl_->mutex);
    auto it = impl_->sessions.find(impl_->holder);
    if (it == impl_->sessions.end()) {
        return;
    }
    impl_->queueNotice(it->second, 32, "wait_time=0\r\n");
    impl_->grantNext();
}

void Simulator::closeSession(const std::string& connectionId) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    auto it = impl_->sessions.find(connectionId);
    if (it == impl_->sessions.end()) {
        return;
    }
    // The session ends at once; a waiting GetNotice still gets its notice 23 first.
    Session& s = it->second;
    impl_->queueNotice(s, 23, "connection_id=" + s.id + "\r\n");
    // The session is marked rather than erased, which keeps its queued notice 23 available.
    s.closing = true;
    // Must happen before grantNext(), or control could pass to the session being closed.
    impl_->queue.erase(std::remove(impl_->queue.begin(), impl_->queue.end(), connectionId),
                       impl_->queue.end());
    if (impl_->holder == connectionId) {
        impl_->grantNext();
    }
}

// The ids are copied first because closeSession() locks the same non-recursive mutex and would
// deadlock if called from inside the loop. A session that disappears in between is simply not
// found.
void Simulator::closeAllSessions() {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> g(impl_->mutex);
        for (const auto& entry : impl_->sessions) {
            ids.push_back(entry.first);
        }
    }
    for (const auto& id : ids) {
        closeSession(id);
    }
}

// An empty id broadcasts to the sessions; an unknown id is ignored without an error.
void Simulator::postNotice(const std::string& connectionId, int code, const std::string& body) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    if (connectionId.empty()) {
        impl_->broadcast(code, body);
        return;
    }
    auto it = impl_->sessions.find(connectionId);
    if (it != impl_->sessions.end()) {
        impl_->queueNotice(it->second, code, body);
    }
}

void Simulator::setAccess(ServerAccess access) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->access = access;
}

void Simulator::setVersion(const std::string& version) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->version = version;
}

int Simulator::nrLevel() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->nrLevel;
}

void Simulator::setNrLevel(int level) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->nrLevel = level;
}

void Simulator::addFault(const Fault& fault) {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->faults.push_back(fault);
}

void Simulator::clearFaults() {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->faults.clear();
}

// Faults without a positive count are included, so this does not reach zero while one of them is
// present.
std::size_t Simulator::pendingFaults() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->faults.size();
}

std::vector<RecordedRequest> Simulator::requests() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return {impl_->log.begin(), impl_->log.end()};
}

std::size_t Simulator::requestCount() const {
    std::lock_guard<std::mutex> g(impl_->mutex);
    return impl_->requestTotal;
}

// Resetting the total as well makes later waitForRequests() calls count from zero.
void Simulator::clearRequests() {
    std::lock_guard<std::mutex> g(impl_->mutex);
    impl_->log.clear();
    impl_->requestTotal = 0;
}

// n is a total since the start or the last clearRequests(), not a number of further requests:
// after 5 requests, waiting for two more takes n = 7. Returns at once if the total is already
// reached, and false on timeout.
bool Simulator::waitForRequests(std::size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> g(impl_->mutex);
    return impl_->requestCv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                     [&] { return impl_->requestTotal >= n; });
}

// Draws frame 0 with an information segment, without touching the camera's state. Sizes that
// makeJpeg() refuses, such as a width of 0 or 5000, give an empty vector.
std::vector<unsigned char> Simulator::makePicture(int cameraId, int width, int height) const {
    PictureParams picture;
    picture.camera = cameraId;
    picture.width = width;
    picture.height = height;
    picture.quality = impl_->options.jpegQuality;
    std::string jpeg = makeJpeg(picture);
    return {jpeg.begin(), jpeg.end()};
}

}  // namespace tespview::simulator
