// The camera server's commands: argument checks, state changes, notices and reply bodies.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>

#include "tools/simulator/Pictures.h"
#include "tools/simulator/SimulatorImpl.h"

namespace tespview::simulator {

namespace {

const char* const kFocusWords[] = {"auto", "manual", "far_fix", "dome", "one_shot"};
const char* const kWhiteBalanceWords[] = {
    "auto",   "lock",    "fluorescent_l", "fluorescent_h", "mercury",
    "sodium", "halogen", "one_shot",      "manual",        "highspeed_adjust"};
const char* const kNoticeKinds[] = {"camera_server_event", "camera_control", "camera_operation",
                                    "external_io_status"};
const int kShutterSpeeds[15] = {1,   2,   4,   8,    15,   30,   60,   100,
                                125, 250, 500, 1000, 2000, 4000, 10000};

template <std::size_t N>
int wordIndex(const char* const (&words)[N], const std::string& value) {
    for (std::size_t i = 0; i < N; ++i) {
        if (value == words[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::string line(const std::string& key, const std::string& value) {
    return key + "=" + value + "\r\n";
}
std::string line(const std::string& key, int value) {
    return line(key, std::to_string(value));
}

HttpReply textReply(std::string body, int serverStatus = kResultOk) {
    HttpReply r;
    r.serverStatus = serverStatus;
    r.body = std::move(body);
    return r;
}

HttpReply failure(int serverStatus) {
    return textReply(line("error", serverStatus), serverStatus);
}

HttpReply httpStatusReply(int status, const std::string& body) {
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// Refuses keys outside `allowed` and repeats of any key but those in `repeatable`.
bool keysAllowed(const Params& params, std::initializer_list<const char*> allowed,
                 std::initializer_list<const char*> repeatable = {}) {
    if (params.malformed) {
        return false;
    }
    std::set<std::string> seen;
    for (const auto& item : params.items) {
        bool known = item.first == "connection_id";
        for (const char* a : allowed) {
            known = known || item.first == a;
        }
        if (!known) {
            return false;
        }
        bool canRepeat = false;
        for (const char* r : repeatable) {
            canRepeat = canRepeat || item.first == r;
        }
        if (!seen.insert(item.first).second && !canRepeat) {
            return false;
        }
    }
    return true;
}

// Reads an integer parameter: 0 fine (or absent when optional), else the server result.
int intParam(const Params& params, const char* key, int low, int high, int& out,
             bool required = true) {
    const std::string* v = params.get(key);
    if (!v) {
        return required ? kResultBadParameter : 0;
    }
    if (!parseInt(*v, out)) {
        return kResultBadParameter;
    }
    return out < low || out > high ? kResultOutOfRange : 0;
}

int clampInt(int v, int a, int b) {
    int lo = std::min(a, b);
    int hi = std::max(a, b);
    return std::clamp(v, lo, hi);
}

// Language and character set of a name query. 0, or the server result.
int languageOf(const Params& params, bool& japanese, bool& unicode) {
    const std::string* lang = params.get("language");
    const std::string* set = params.get("character_set");
    japanese = false;
    if (lang) {
        if (*lang == "japanese") {
            japanese = true;
        } else if (*lang != "english") {
            return kResultOutOfRange;
        }
    }
    unicode = japanese;
    if (set) {
        if (*set == "unicode") {
            unicode = true;
        } else if (*set == "ascii") {
            unicode = false;
        } else {
            return kResultOutOfRange;
        }
    }
    return japanese && !unicode ? kResultOutOfRange : 0;
}

std::string exposureWord(int v) {
    return v == 0 ? "auto" : std::to_string(v);
}

}  // namespace

// ---- state helpers ----

bool Simulator::Impl::validCameraPresent(int id) const {
    return id >= 1 && id <= 8 && cameras[id].present;
}

namespace {

// A switched-off or disabled camera cannot be moved or selected.
bool usable(const CameraState& c) {
    return c.poweredOn && c.enabled;
}

}  // namespace

void Simulator::Impl::queueNotice(Session& session, int code, const std::string& body) {
    constexpr std::size_t kMaxQueued = 256;
    if (session.notices.size() >= kMaxQueued) {
        session.notices.pop_front();
    }
    session.notices.push_back({code, body});
    noticeCv.notify_all();
}

void Simulator::Impl::broadcast(int code, const std::string& body) {
    for (auto& entry : sessions) {
        queueNotice(entry.second, code, body);
    }
}

std::string Simulator::Impl::cameraInfoBody(int id) const {
    const CameraState& c = cameras[id];
    std::string b;
    b += line("camera_id", id);
    b += line("camera_type", c.poweredOn ? c.typeText : std::string("(unknown)"));
    b += line("camera_status", c.enabled ? "enabled" : "disabled");
    b += line("pan_current_value", c.pan);
    b += line("tilt_current_value", c.tilt);
    b += line("zoom_current_value", c.zoom);
    b += line("back_light", c.backLight ? "ON" : "OFF");
    b += line("focus_mode", kFocusWords[std::clamp(c.focusMode, 0, 4)]);
    b += line("focus_value", c.focusValue);
    b += line("pan_left_end", c.panLeftEnd);
    b += line("pan_right_end", c.panRightEnd);
    b += line("tilt_up_end", c.tiltUpEnd);
    b += line("tilt_down_end", c.tiltDownEnd);
    b += line("zoom_wide_end", c.zoomWideEnd);
    b += line("zoom_tele_end", c.zoomTeleEnd);
    b += line("pan_left_limit", c.panLeftLimit);
    b += line("pan_right_limit", c.panRightLimit);
    b += line("tilt_up_limit", c.tiltUpLimit);
    b += line("tilt_down_limit", c.tiltDownLimit);
    b += line("zoom_wide_limit", c.zoomWideLimit);
    b += line("zoom_tele_limit", c.zoomTeleLimit);
    b += line("view_left_boundary", c.viewLeft);
    b += line("view_right_boundary", c.viewRight);
    b += line("view_up_boundary", c.viewUp);
    b += line("view_down_boundary", c.viewDown);
    b += line("view_tele_boundary", c.viewTele);
    b += line("view_wide_boundary", c.viewWide);
    b += line("white_balance", kWhiteBalanceWords[std::clamp(c.whiteBalance, 0, 9)]);
    b += line("rb_gain", std::to_string(c.rGain) + "-" + std::to_string(c.bGain));
    return b;
}

std::string Simulator::Impl::positionBody(int id) const {
    const CameraState& c = cameras[id];
    std::string b;
    b += line("camera_id", id);
    b += line("pan", c.pan);
    b += line("tilt", c.tilt);
    b += line("zoom", c.zoom);
    b += line("back_light", c.backLight ? "ON" : "OFF");
    b += line("focus_mode", kFocusWords[std::clamp(c.focusMode, 0, 4)]);
    b += line("focus_value", c.focusValue);
    return b;
}

std::string Simulator::Impl::contactsBody() const {
    std::string b;
    // Chars, not one-letter strings: GCC 12 at -O3 warns falsely (-Wrestrict) on a
    // one-letter literal put before a temporary string.
    for (int i = 0; i < 8; ++i) {
        b += line('i' + std::to_string(i + 1), contacts.inputs[i]);
    }
    for (int i = 0; i < 8; ++i) {
        b += line('o' + std::to_string(i + 1), contacts.outputs[i]);
    }
    for (int i = 0; i < 8; ++i) {
        b += line('d' + std::to_string(i + 1), contacts.motion[i]);
    }
    return b;
}

void Simulator::Impl::switchTo(int id) {
    if (!validCameraPresent(id) || id == current) {
        return;
    }
    current = id;
    broadcast(43, cameraInfoBody(id));
    broadcast(44, line("camera_id", id));
}

void Simulator::Impl::notifyMove(int id, int code) {
    if (id == current) {
        broadcast(code, positionBody(id));
    }
}

void Simulator::Impl::notifyContacts(const Contacts& before) {
    std::array<int, 24> was{}, now{};
    for (int i = 0; i < 8; ++i) {
        was[i] = before.inputs[i];
        was[8 + i] = before.outputs[i];
        was[16 + i] = before.motion[i];
        now[i] = contacts.inputs[i];
        now[8 + i] = contacts.outputs[i];
        now[16 + i] = contacts.motion[i];
    }
    static const char kGroups[3] = {'i', 'o', 'd'};
    for (auto& entry : sessions) {
        std::string body;
        for (int k = 0; k < 24; ++k) {
            if (was[k] != now[k] && !entry.second.masked[k]) {
                body += line(std::string(1, kGroups[k / 8]) + std::to_string(k % 8 + 1), now[k]);
            }
        }
        if (!body.empty()) {
            queueNotice(entry.second, 52, body);
        }
    }
}

int Simulator::Impl::waitTimeFor(std::size_t position) const {
    if (options.controlHoldMs <= 0) {
        return 0;
    }
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - holderSince);
    long remaining = std::max<long>(0, options.controlHoldMs - static_cast<long>(held.count()));
    return static_cast<int>(remaining + static_cast<long>(position - 1) * options.controlHoldMs);
}

void Simulator::Impl::grantNext() {
    holder.clear();
    while (!queue.empty()) {
        std::string next = queue.front();
        queue.pop_front();
        auto it = sessions.find(next);
        if (it != sessions.end()) {
            holder = next;
            holderSince = Clock::now();
            queueNotice(it->second, 31, line("wait_time", 0));
            return;
        }
    }
}

void Simulator::Impl::checkControlExpiry() {
    if (holder.empty() || options.controlHoldMs <= 0) {
        return;
    }
    if (Clock::now() - holderSince < std::chrono::milliseconds(options.controlHoldMs)) {
        return;
    }
    auto it = sessions.find(holder);
    if (it != sessions.end()) {
        queueNotice(it->second, 32, line("wait_time", 0));
    }
    grantNext();
}

void Simulator::Impl::dropSession(const std::string& id) {
    queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
    sessions.erase(id);
    if (holder == id) {
        grantNext();
    }
    noticeCv.notify_all();
}

const std::string& Simulator::Impl::panoramaPicture(int id) {
    auto& slot = panoramas[id];
    if (slot.second.empty() || slot.first != cameras[id].panoramaVersion) {
        PictureParams picture;
        picture.camera = id;
        picture.width = 480;
        picture.height = 160;
        picture.frame = static_cast<uint32_t>(cameras[id].panoramaVersion);
        picture.quality = options.jpegQuality;
        slot.first = cameras[id].panoramaVersion;
        slot.second = makeJpeg(picture);
    }
    return slot.second;
}

// ---- commands ----

HttpReply Simulator::Impl::dispatch(const std::string& command, const Params& params,
                                    const HttpRequest& request, HttpExchange& exchange,
                                    Lock& lock) {
    checkControlExpiry();

    // A connection_id, when given, must name an open session.
    Session* session = nullptr;
    if (const std::string* id = params.get("connection_id")) {
        auto it = sessions.find(*id);
        if (it == sessions.end() || params.count("connection_id") > 1 ||
            (it->second.closing && command != "GetNotice")) {
            return failure(kResultNoSession);
        }
        session = &it->second;
    }
    auto needSession = [&]() { return session != nullptr; };
    auto hasControl = [&]() { return session && holder == session->id; };
    // Why a request for an open session is refused at once, or 0: keys it may not carry, then
    // no session.
    auto refuseSessionRequest = [&](std::initializer_list<const char*> keys) -> int {
        if (!keysAllowed(params, keys)) {
            return kResultBadParameter;
        }
        return needSession() ? 0 : kResultNoSession;
    };
    // Why this client may not steer camera id, or 0 when it may: the control right first,
    // then the camera's power and enabling.
    auto refuseSteering = [&](int id) -> int {
        if (!hasControl()) {
            return kResultNoControlRight;
        }
        return usable(cameras[id]) ? 0 : kResultNotAllowed;
    };
    // As refuseSteering, for a camera that must first be present to be switched to.
    auto refuseSwitching = [&](int id) -> int {
        if (hasControl() && !cameras[id].present) {
            return kResultNotAvailable;
        }
        return refuseSteering(id);
    };
    int r = 0;

    if (command == "OpenCameraServer") {
        if (session || !keysAllowed(params, {"vc_host", "image_size"}) ||
            params.get("connection_id")) {
            return failure(kResultBadParameter);
        }
        switch (access) {
            case ServerAccess::RestrictedHost:
                return failure(kResultRestrictedHost);
            case ServerAccess::OutOfServiceHours:
                return failure(kResultOutOfServiceHours);
            case ServerAccess::ServiceHoursOver:
                return failure(kResultServiceHoursOver);
            case ServerAccess::Open:
                break;
        }
        Session s;
        s.width = options.defaultImageWidth;
        s.height = options.defaultImageHeight;
        if (const std::string* vc = params.get("vc_host")) {
            if (*vc != "null_host") {
                return failure(kResultOutOfRange);
            }
            s.noVideo = true;
        }
        if (const std::string* size = params.get("image_size")) {
            int w = 0, h = 0;
            std::size_t x = size->find('x');
            if (x == std::string::npos || !parseInt(size->substr(0, x), w) ||
                !parseInt(size->substr(x + 1), h)) {
                return failure(kResultBadParameter);
            }
            if (!((w == 160 && h == 120) || (w == 320 && h == 240) || (w == 640 && h == 480))) {
                return failure(kResultOutOfRange);
            }
            s.width = w;
            s.height = h;
        }
        if (static_cast<int>(sessions.size()) >= options.maxClients) {
            return failure(kResultTooManyClients);
        }
        char id[16];
        uint32_t n = nextSession++;
        std::snprintf(id, sizeof id, "%08X", (n * 2654435761u) ^ 0x5A3C96E1u);
        s.id = id;
        s.priority = options.defaultPriority;
        s.version = request.version;
        s.address = request.peerAddress;
        s.opened = Clock::now();
        sessions[s.id] = s;
        return textReply(line("connection_id", s.id));
    }

    if (command == "Priority") {
        if ((r = refuseSessionRequest({"priority"})) != 0) {
            return failure(r);
        }
        int p = 0;
        if ((r = intParam(params, "priority", 0, options.maxPriority, p)) != 0) {
            return failure(r);
        }
        if (p == options.exclusivePriority) {
            for (const auto& entry : sessions) {
                if (entry.first != session->id && entry.second.priority == p) {
                    return failure(kResultPriorityInUse);
                }
            }
        }
        session->priority = p;
        return textReply(line("priority", p));
    }

    if (command == "CloseCameraServer") {
        if ((r = refuseSessionRequest({})) != 0) {
            return failure(r);
        }
        std::string id = session->id;
        dropSession(id);
        return textReply(line("connection_id", id));
    }

    if (command == "GetCameraControl" || command == "ReleaseCameraControl") {
        if ((r = refuseSessionRequest({})) != 0) {
            return failure(r);
        }
        const std::string id = session->id;
        auto queued = std::find(queue.begin(), queue.end(), id);
        if (command == "ReleaseCameraControl") {
            if (holder == id) {
                queueNotice(*session, 32, line("wait_time", 0));
                grantNext();
            } else if (queued != queue.end()) {
                queue.erase(queued);
                queueNotice(*session, 32, line("wait_time", 0));
            }
            return textReply(line("camera_control", "released"));
        }
        if (holder == id) {
            queueNotice(*session, 31, line("wait_time", 0));
            return textReply(line("camera_control", "granted"));
        }
        if (queued != queue.end()) {
            std::size_t pos = static_cast<std::size_t>(queued - queue.begin()) + 1;
            queueNotice(*session, 33, line("wait_time", waitTimeFor(pos)));
            return textReply(line("camera_control", "waiting"));
        }
        if (session->priority <= 0 || static_cast<int>(queue.size()) >= options.maxControlQueue) {
            queueNotice(*session, 34, line("wait_time", 0));
            return textReply(line("camera_control", "refused"));
        }
        if (holder.empty()) {
            holder = id;
            holderSince = Clock::now();
            queueNotice(*session, 31, line("wait_time", 0));
            return textReply(line("camera_control", "granted"));
        }
        queue.push_back(id);
        queueNotice(*session, 33, line("wait_time", waitTimeFor(queue.size())));
        return textReply(line("camera_control", "waiting"));
    }

    if (command == "SelectCamera") {
        int id = 0;
        if ((r = refuseSessionRequest({"camera_id"})) != 0) {
            return failure(r);
        }
        if ((r = intParam(params, "camera_id", 1, 8, id)) != 0) {
            return failure(r);
        }
        if ((r = refuseSwitching(id)) != 0) {
            return failure(r);
        }
        switchTo(id);
        return textReply(line("camera_id", id));
    }

    if (command == "VideoMode") {
        int mux = 0;
        if ((r = refuseSessionRequest({"mux"})) != 0) {
            return failure(r);
        }
        if ((r = intParam(params, "mux", 0, 8, mux)) != 0) {
            return failure(r);
        }
        if (mux > 0 && !cameras[mux].present) {
            mux = 0;
        }
        session->channel = mux;
        return textReply(line("mux", mux));
    }

    if (command == "GetNotice") {
        if (!keysAllowed(params, {"timeout", "notice"}, {"notice"})) {
            return failure(kResultBadParameter);
        }
        if (!needSession()) {
            return failure(kResultNoSession);
        }
        int timeout = 0;
        if ((r = intParam(params, "timeout", 0, 3600, timeout, false)) != 0) {
            return failure(r);
        }
        std::array<bool, 4> kinds{};
        bool anyKind = false;
        for (const auto& item : params.items) {
            if (item.first != "notice") {
                continue;
            }
            int k = wordIndex(kNoticeKinds, item.second);
            if (k < 0) {
                return failure(kResultBadParameter);
            }
            kinds[static_cast<std::size_t>(k)] = true;
            anyKind = true;
        }
        if (!anyKind) {
            kinds.fill(true);
        }
        long waitMs = params.get("timeout") ? static_cast<long>(timeout) * options.noticeSecondMs
                                            : options.noticeDefaultWaitMs;
        auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
        const std::string id = session->id;
        for (;;) {
            auto it = sessions.find(id);
            if (it == sessions.end() || stopping) {
                return failure(kResultNoSession);
            }
            if (it->second.closing && !kinds[0]) {
                dropSession(id);  // it cannot be told of its end
                return failure(kResultNoSession);
            }
            auto& pending = it->second.notices;
            for (auto n = pending.begin(); n != pending.end(); ++n) {
                // Codes outside the four kinds (posted by tests) go to any wait.
                int kind = n->code / 10 - 2;
                if (kind < 0 || kind >= 4 || kinds[static_cast<std::size_t>(kind)]) {
                    HttpReply reply = textReply(n->body.empty() ? "\r\n" : n->body);
                    reply.notice = n->code;
                    pending.erase(n);
                    if (reply.notice == 23 && it->second.closing) {
                        dropSession(id);
                    }
                    return reply;
                }
            }
            auto now = Clock::now();
            if (now >= deadline) {
                return textReply(line("notice", "none"), kResultNoNotice);
            }
            auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
            if (!holder.empty() && options.controlHoldMs > 0) {
                auto expiry = holderSince + std::chrono::milliseconds(options.controlHoldMs);
                slice = std::max<Clock::duration>(std::chrono::milliseconds(1),
                                                  std::min<Clock::duration>(slice, expiry - now));
            }
            noticeCv.wait_for(lock, slice);
            if (exchange.clientGone()) {
                return failure(kResultNoSession);
            }
            checkControlExpiry();
        }
    }

    if (command == "GetLiveImage") {
        if ((r = refuseSessionRequest({})) != 0) {
            return failure(r);
        }
        int cam = session->channel > 0 ? session->channel : current;
        if (!validCameraPresent(cam)) {
            return failure(kResultNotAvailable);
        }
        PictureParams picture;
        picture.camera = cam;
        picture.width = cameras[cam].pictureWidth ? cameras[cam].pictureWidth : session->width;
        picture.height = cameras[cam].pictureHeight ? cameras[cam].pictureHeight : session->height;
        picture.frame = ++frames[cam];
        picture.quality = options.jpegQuality;
        session->pictures++;
        int channel = session->channel;
        // The bar repeats every kFrameCycle pictures, so encoded pictures are kept per phase
        // and only their frame counter is renewed.
        auto key = std::make_tuple(cam, picture.width, picture.height,
                                   static_cast<int>(picture.frame % kFrameCycle));
        auto cached = pictureCache.find(key);
        std::string jpeg;
        if (cached != pictureCache.end()) {
            jpeg = cached->second;
        } else {
            lock.unlock();
            jpeg = makeJpeg(picture);
            lock.lock();
            if (pictureCache.size() >= 512) {
                pictureCache.clear();
            }
            pictureCache[key] = jpeg;
        }
        stampFrame(jpeg, picture.frame);
        HttpReply reply = textReply(std::move(jpeg));
        reply.contentType = "image/jpeg";
        if (channel > 0) {
            reply.channel = channel;
        }
        if (reply.body.empty()) {
            return failure(kResultServerError);
        }
        return reply;
    }

    if (command == "GetPanoramaImage") {
        int cam = 0;
        if ((r = refuseSessionRequest({"camera_id"})) != 0) {
            return failure(r);
        }
        if ((r = intParam(params, "camera_id", 1, 8, cam)) != 0) {
            return failure(r);
        }
        if (!cameras[cam].present || !cameras[cam].hasPanorama) {
            return failure(kResultNotAvailable);
        }
        int version = cameras[cam].panoramaVersion;
        auto sent = session->panoramaSent.find(cam);
        if (sent != session->panoramaSent.end() && sent->second == version) {
            HttpReply reply;
            reply.status = 304;
            reply.noBody = true;
            return reply;
        }
        session->panoramaSent[cam] = version;
        HttpReply reply = textReply(panoramaPicture(cam));
        reply.contentType = "image/jpeg";
        return reply;
    }

    if (command == "GetCameraList" || command == "GetPresetList" ||
        command == "ExternalIOCaption") {
        bool japanese = false, unicode = false;
        if (!keysAllowed(params, {"language", "character_set"})) {
            return failure(kResultBadParameter);
        }
        if ((r = languageOf(params, japanese, unicode)) != 0) {
            return failure(r);
        }
        std::string b;
        if (command == "GetCameraList") {
            for (int id = 1; id <= 8; ++id) {
                if (cameras[id].present) {
                    const CameraState& c = cameras[id];
                    b += line("camera_" + std::to_string(id + 128),
                              japanese && !c.nameJapanese.empty() ? c.nameJapanese : c.name);
                }
            }
        } else if (command == "GetPresetList") {
            std::vector<Preset> sorted = presets;
            std::sort(sorted.begin(), sorted.end(),
                      [](const Preset& a, const Preset& b) { return a.id < b.id; });
            for (const Preset& p : sorted) {
                b += line("position_" + std::to_string(p.id),
                          japanese && !p.nameJapanese.empty() ? p.nameJapanese : p.name);
                b += line("camera_id", p.cameraId);
                b += line("pan", p.pan);
                b += line("tilt", p.tilt);
                b += line("zoom", p.zoom);
                b += line("back_light", p.backLight ? "ON" : "OFF");
                if (p.focusMode) {
                    b += line("focus_mode", kFocusWords[std::clamp(*p.focusMode, 0, 4)]);
                }
                b += line("focus_value", p.focusValue);
            }
        } else {
            for (int g = 0; g < 2; ++g) {
                for (int i = 0; i < 8; ++i) {
                    const ContactName& n = contactNames[static_cast<std::size_t>(g * 8 + i)];
                    b += line((g ? "o" : "i") + std::to_string(i + 1),
                              japanese ? n.japanese : n.english);
                }
            }
        }
        return textReply(unicode ? utf16be(b) : b);
    }

    if (command == "ExternalIOStatus") {
        if ((r = refuseSessionRequest({"imask", "omask", "mmask"})) != 0) {
            return failure(r);
        }
        static const char* const kMasks[3] = {"imask", "omask", "mmask"};
        for (int g = 0; g < 3; ++g) {
            const std::string* m = params.get(kMasks[g]);
            if (!m) {
                continue;
            }
            if (m->find_first_not_of("01") != std::string::npos) {
                return failure(kResultBadParameter);
            }
            if (m->size() > 8) {
                return failure(kResultOutOfRange);
            }
        }
        for (int g = 0; g < 3; ++g) {
            if (const std::string* m = params.get(kMasks[g])) {
                for (std::size_t k = 0; k < m->size(); ++k) {
                    session->masked[static_cast<std::size_t>(g * 8) + k] = (*m)[k] == '1';
                }
            }
        }
        return textReply(contactsBody());
    }

    if (command == "ExternalIO") {
        if (!keysAllowed(params, {"o"})) {
            return failure(kResultBadParameter);
        }
        if (const std::string* o = params.get("o")) {
            if (o->empty() || o->find_first_not_of("-01") != std::string::npos) {
                return failure(kResultBadParameter);
            }
            if (o->size() > 8) {
                return failure(kResultOutOfRange);
            }
            Contacts before = contacts;
            for (std::size_t k = 0; k < o->size(); ++k) {
                if ((*o)[k] != '-') {
                    contacts.outputs[k] = (*o)[k] - '0';
                }
            }
            notifyContacts(before);
        }
        return textReply(contactsBody());
    }

    if (command == "ExternalIOConfig") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        std::string b = line("io", "8/8") + line("md", 1);
        for (const char* g : {"d", "i", "o"}) {
            for (int i = 1; i <= 8; ++i) {
                b += line(g + std::to_string(i), 1);
            }
        }
        return textReply(b);
    }

    // Commands addressed to one camera; camera_id 0 or absent means the current camera.
    auto cameraArg = [&](bool required, int& cam) -> int {
        cam = 0;
        int rr = intParam(params, "camera_id", 0, 8, cam, required);
        if (rr != 0) {
            return rr;
        }
        if (cam == 0) {
            cam = current;
        }
        return validCameraPresent(cam) ? 0 : kResultNotAvailable;
    };
    // cameraArg for a request whose keys are first checked against the allowed ones.
    auto cameraRequest = [&](std::initializer_list<const char*> keys, bool required,
                             int& cam) -> int {
        if (!keysAllowed(params, keys)) {
            return kResultBadParameter;
        }
        return cameraArg(required, cam);
    };

    if (command == "GetCameraInfo") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id"}, false, cam)) != 0) {
            return failure(r);
        }
        return textReply(cameraInfoBody(cam));
    }

    if (command == "GetCameraInfoEx") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id"}, true, cam)) != 0) {
            return failure(r);
        }
        const CameraState& c = cameras[cam];
        auto avail = [](bool a) { return std::string(a ? "available" : "none"); };
        std::string b =
            line("far_fixed_focus", avail(true)) + line("dome_focus", avail(false)) +
            line("one_shot_focus", avail(true)) + line("shutter_ex", avail(true)) +
            line("aperture_ex", avail(true)) + line("gain_ex", avail(true)) +
            line("manual_ex", avail(true)) + line("auto_slow_shutter_ex", avail(false)) +
            line("night_mode", avail(c.nightModeSupported)) + line("digital_zoom", 4) +
            line("iris_min", c.irisMin) + line("iris_max", c.irisMax) + line("iris_res", 1) +
            line("gain_min", c.gainMin) + line("gain_max", c.gainMax) + line("gain_res", 1) +
            line("digital_zoom_boundary", c.zoomTeleEnd);
        for (int i = 0; i < 15; ++i) {
            b += line("shutter_speed_" + std::to_string(i + 1), kShutterSpeeds[i]);
        }
        b += line("slow_shutter_boundary", 4);
        return textReply(b);
    }

    if (command == "GetPTZSpeedInfo") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id"}, true, cam)) != 0) {
            return failure(r);
        }
        const CameraState& c = cameras[cam];
        std::string b;
        const std::pair<const char*, int> axes[3][2] = {
            {{"point_p", c.pointSpeedPan}, {"direction_p", c.directionSpeedPan}},
            {{"point_t", c.pointSpeedTilt}, {"direction_t", c.directionSpeedTilt}},
            {{"point_z", c.pointSpeedZoom}, {"direction_z", c.directionSpeedZoom}}};
        for (const auto& axis : axes) {
            for (const auto& kind : axis) {
                b += line(kind.first, kind.second);
                b += line(std::string(kind.first) + "_min", c.speedMin);
                b += line(std::string(kind.first) + "_max", c.speedMax);
            }
        }
        b += line("allow_diagonal_move", c.allowDiagonalMove ? 1 : 0);
        return textReply(b);
    }

    if (command == "GetPanoramaInfo") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id"}, true, cam)) != 0) {
            return failure(r);
        }
        const CameraState& c = cameras[cam];
        if (!c.hasPanorama) {
            return failure(kResultNotAvailable);
        }
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[32];
        std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &tm);
        std::string b =
            line("panorama_id", cam * 100 + c.panoramaVersion % 100) + line("image_width", 480) +
            line("image_height", 160) + line("image_quality", options.jpegQuality) +
            line("image_size", static_cast<int>(panoramaPicture(cam).size())) +
            line("pano_left", c.panLeftEnd) + line("pano_top", c.tiltUpEnd) +
            line("pano_width", c.panRightEnd - c.panLeftEnd) +
            line("pano_height", c.tiltUpEnd - c.tiltDownEnd) + line("date_and_time", date) +
            line("year", tm.tm_year + 1900) + line("month", tm.tm_mon + 1) +
            line("day_of_week", tm.tm_wday) + line("day", tm.tm_mday) + line("hour", tm.tm_hour) +
            line("minute", tm.tm_min) + line("second", tm.tm_sec) + line("time_zone", 0);
        return textReply(b);
    }

    if (command == "NightMode") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id", "night_mode"}, true, cam)) != 0) {
            return failure(r);
        }
        CameraState& c = cameras[cam];
        if (const std::string* mode = params.get("night_mode")) {
            if (!needSession()) {
                return failure(kResultNoSession);
            }
            static const char* const kWords[3] = {"OFF", "ON", "auto"};
            int value = wordIndex(kWords, *mode);
            bool numeric = value < 0;
            if (numeric && (!parseInt(*mode, value) || value < 0 || value > 2)) {
                return failure(kResultOutOfRange);
            }
            if (!c.nightModeSupported) {
                return failure(kResultNotAvailable);
            }
            if (!options.nightModeNeedsPriorityZero || session->priority == 0) {
                c.nightMode = value;
            }
        } else if (!c.nightModeSupported) {
            return failure(kResultNotAvailable);
        }
        static const char* const kReported[3] = {"OFF", "ON", "auto"};
        static const char* const kDayNight[4] = {"off", "manual", "auto1", "auto2"};
        return textReply(line("night_mode", kReported[std::clamp(c.nightMode, 0, 2)]) +
                         line("auto_dn", kDayNight[std::clamp(c.dayNight, 0, 3)]));
    }

    if (command == "IrLight") {
        int ir = 0, s = 0;
        if ((r = refuseSessionRequest({"ir_id", "s"})) != 0) {
            return failure(r);
        }
        if ((r = intParam(params, "ir_id", 1, 8, ir)) != 0 ||
            (r = intParam(params, "s", 0, 1, s, false)) != 0) {
            return failure(r);
        }
        if (!cameras[ir].present) {
            return failure(kResultNotAvailable);
        }
        if (params.get("s")) {
            cameras[ir].irLight = s == 1;
        }
        return textReply(line("status", cameras[ir].irLight ? "ON" : "OFF"));
    }

    if (command == "OperateCamera") {
        if ((r = refuseSessionRequest({"camera_id", "pan", "tilt", "zoom", "back_light",
                                       "focus_mode", "focus_value"})) != 0) {
            return failure(r);
        }
        int cam = current, pan = 0, tilt = 0, zoom = 0, focusValue = 0, focusMode = -1;
        int backLight = -1;
        if ((r = intParam(params, "camera_id", 1, 8, cam, false)) != 0 ||
            (r = intParam(params, "pan", -100000, 100000, pan, false)) != 0 ||
            (r = intParam(params, "tilt", -100000, 100000, tilt, false)) != 0 ||
            (r = intParam(params, "zoom", 0, 100000, zoom, false)) != 0 ||
            (r = intParam(params, "focus_value", 0, 100000, focusValue, false)) != 0) {
            return failure(r);
        }
        if (const std::string* bl = params.get("back_light")) {
            if (*bl != "on" && *bl != "off") {
                return failure(kResultOutOfRange);
            }
            backLight = *bl == "on";
        }
        if (const std::string* fm = params.get("focus_mode")) {
            if ((focusMode = wordIndex(kFocusWords, *fm)) < 0) {
                return failure(kResultOutOfRange);
            }
        }
        if ((r = refuseSwitching(cam)) != 0) {
            return failure(r);
        }
        switchTo(cam);
        CameraState& c = cameras[cam];
        std::string before = positionBody(cam);
        if (params.get("pan")) {
            c.pan = clampInt(pan, c.panLeftLimit, c.panRightLimit);
        }
        if (params.get("tilt")) {
            c.tilt = clampInt(tilt, c.tiltDownLimit, c.tiltUpLimit);
        }
        if (params.get("zoom")) {
            c.zoom = clampInt(zoom, c.zoomTeleLimit, c.zoomWideLimit);
        }
        if (backLight >= 0) {
            c.backLight = backLight == 1;
        }
        if (focusMode >= 0) {
            c.focusMode = focusMode;
        }
        if (params.get("focus_value")) {
            c.focusValue = std::min(focusValue, 1000);
        }
        if (positionBody(cam) != before) {
            notifyMove(cam, 41);
        }
        return textReply(positionBody(cam));
    }

    if (command == "OperateCameraOnScreen") {
        int pan = 0, tilt = 0;
        if ((r = refuseSessionRequest({"pan", "tilt"})) != 0) {
            return failure(r);
        }
        if ((r = intParam(params, "pan", -100, 100, pan)) != 0 ||
            (r = intParam(params, "tilt", -100, 100, tilt)) != 0) {
            return failure(r);
        }
        if ((r = refuseSteering(current)) != 0) {
            return failure(r);
        }
        CameraState& c = cameras[current];
        std::string before = positionBody(current);
        // The picture spans the zoom value horizontally and three quarters of it vertically.
        c.pan = clampInt(c.pan + pan * c.zoom / 200, c.panLeftLimit, c.panRightLimit);
        c.tilt = clampInt(c.tilt + tilt * c.zoom * 3 / 800, c.tiltDownLimit, c.tiltUpLimit);
        if (positionBody(current) != before) {
            notifyMove(current, 41);
        }
        return textReply(positionBody(current));
    }

    if (command == "OperateCameraEx") {
        if ((r = refuseSessionRequest({"p", "z", "f", "m", "s", "w", "r", "b", "e"})) != 0) {
            return failure(r);
        }
        static const char* const kPanTilt[] = {"stop",     "left",      "right",
                                               "up",       "down",      "up_left",
                                               "up_right", "down_left", "down_right"};
        static const char* const kZoom[] = {"stop", "tele", "wide"};
        static const char* const kFocus[] = {"stop", "near", "far"};
        static const char* const kShutter[] = {"auto", "60", "100"};
        static const char* const kExposure[] = {"auto", "lock"};
        int p = -1, z = -1, f = -1, m = -1, s = -1, w = -1, e = -1, red = -1, blue = -1, b = -1;
        int operations = 0;
        for (const auto& item : params.items) {
            const std::string& k = item.first;
            const std::string& v = item.second;
            int bad = 0;
            if (k == "connection_id") {
                continue;
            }
            ++operations;
            if (k == "p") {
                bad = (p = wordIndex(kPanTilt, v)) < 0;
            } else if (k == "z") {
                bad = (z = wordIndex(kZoom, v)) < 0;
            } else if (k == "f") {
                bad = (f = wordIndex(kFocus, v)) < 0;
            } else if (k == "m") {
                bad = (m = wordIndex(kFocusWords, v)) < 0;
            } else if (k == "s") {
                bad = (s = wordIndex(kShutter, v)) < 0;
            } else if (k == "w") {
                bad = (w = wordIndex(kWhiteBalanceWords, v)) < 0;
            } else if (k == "e") {
                bad = (e = wordIndex(kExposure, v)) < 0;
            } else if (k == "b") {
                if (!parseInt(v, b)) {
                    return failure(kResultBadParameter);
                }
                bad = b < 0 || b > 1023;
            } else if (k == "r") {
                std::size_t dash = v.find('-');
                if (dash == std::string::npos || !parseInt(v.substr(0, dash), red) ||
                    !parseInt(v.substr(dash + 1), blue)) {
                    return failure(kResultBadParameter);
                }
                bad = red < 0 || red > 1023 || blue < 0 || blue > 1023;
            }
            if (bad) {
                return failure(kResultOutOfRange);
            }
        }
        if (operations == 0) {
            return failure(kResultBadParameter);
        }
        if ((r = refuseSteering(current)) != 0) {
            return failure(r);
        }
        CameraState& c = cameras[current];
        std::string before = positionBody(current);
        // A continuous move advances one step per request.
        if (p > 0) {
            static const int kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1};
            static const int kDy[9] = {0, 0, 0, 1, -1, 1, 1, -1, -1};
            c.pan = clampInt(c.pan + kDx[p] * c.directionSpeedPan * 10, c.panLeftLimit,
                             c.panRightLimit);
            c.tilt = clampInt(c.tilt + kDy[p] * c.directionSpeedTilt * 10, c.tiltDownLimit,
                              c.tiltUpLimit);
        }
        if (z > 0) {
            int step = (z == 1 ? -1 : 1) * c.directionSpeedZoom * 10;
            c.zoom = clampInt(c.zoom + step, c.zoomTeleLimit, c.zoomWideLimit);
        }
        if (f > 0) {
            c.focusMode = 1;
            c.focusValue = std::clamp(c.focusValue + (f == 1 ? -10 : 10), 0, 1000);
        }
        if (m >= 0) {
            c.focusMode = m;
        }
        if (s >= 0) {
            c.shutterMode = s;
        }
        if (w >= 0) {
            c.whiteBalance = w;
        }
        if (red >= 0) {
            c.rGain = red;
            c.bGain = blue;
        }
        if (b >= 0) {
            c.brightness = b;
        }
        if (e >= 0) {
            c.exposureLocked = e == 1;
        }
        if (positionBody(current) != before) {
            notifyMove(current, 42);
        }
        return textReply(positionBody(current));
    }

    if (command == "SetPTZSpeed") {
        if ((r = refuseSessionRequest({"mode", "p", "t", "z"})) != 0) {
            return failure(r);
        }
        const std::string* mode = params.get("mode");
        if (!mode) {
            return failure(kResultBadParameter);
        }
        if (*mode != "point" && *mode != "direction") {
            return failure(kResultOutOfRange);
        }
        CameraState& c = cameras[current];
        int p = 0, t = 0, z = 0;
        if ((r = intParam(params, "p", c.speedMin, c.speedMax, p, false)) != 0 ||
            (r = intParam(params, "t", c.speedMin, c.speedMax, t, false)) != 0 ||
            (r = intParam(params, "z", c.speedMin, c.speedMax, z, false)) != 0) {
            return failure(r);
        }
        if (!hasControl()) {
            return failure(kResultNoControlRight);
        }
        bool point = *mode == "point";
        if (params.get("p")) {
            (point ? c.pointSpeedPan : c.directionSpeedPan) = p;
        }
        if (params.get("t")) {
            (point ? c.pointSpeedTilt : c.directionSpeedTilt) = t;
        }
        if (params.get("z")) {
            (point ? c.pointSpeedZoom : c.directionSpeedZoom) = z;
        }
        return textReply(line("mode", *mode));
    }

    if (command == "Exposure") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id", "i", "s", "g"}, true, cam)) != 0) {
            return failure(r);
        }
        CameraState& c = cameras[cam];
        int given = params.count("i") + params.count("s") + params.count("g");
        if (given != 0 && given != 3) {
            return failure(kResultBadParameter);
        }
        if (given == 3) {
            int v[3] = {0, 0, 0};
            const char* keys[3] = {"i", "s", "g"};
            const int low[3] = {c.irisMin, 1, c.gainMin};
            const int high[3] = {c.irisMax, c.shutterMax, c.gainMax};
            for (int k = 0; k < 3; ++k) {
                const std::string* text = params.get(keys[k]);
                if (*text == "auto") {
                    continue;
                }
                if (!parseInt(*text, v[k])) {
                    return failure(kResultBadParameter);
                }
                if (v[k] < low[k] || v[k] > high[k]) {
                    return failure(kResultOutOfRange);
                }
            }
            if (!needSession()) {
                return failure(kResultNoSession);
            }
            if (!hasControl()) {
                return failure(kResultNoControlRight);
            }
            c.iris = v[0];
            c.shutter = v[1];
            c.gain = v[2];
        }
        return textReply(line("iris", exposureWord(c.iris)) +
                         line("shutter", exposureWord(c.shutter)) +
                         line("gain", exposureWord(c.gain)));
    }

    if (command == "NRLevel") {
        int level = 0;
        if (!keysAllowed(params, {"nr_level"})) {
            return failure(kResultBadParameter);
        }
        if ((r = intParam(params, "nr_level", 0, 3, level, false)) != 0) {
            return failure(r);
        }
        if (params.get("nr_level")) {
            nrLevel = level;
        }
        return textReply(line("nr_level", nrLevel));
    }

    if (command == "GetTotalValue") {
        int cam = 0;
        if (!keysAllowed(params, {"camera_id", "item"})) {
            return failure(kResultBadParameter);
        }
        const std::string* item = params.get("item");
        if (!item) {
            return failure(kResultBadParameter);
        }
        if (*item != "all") {
            return failure(kResultOutOfRange);
        }
        if ((r = cameraArg(true, cam)) != 0) {
            return failure(r);
        }
        const CameraState& c = cameras[cam];
        return textReply(line("camera_pd_time", c.cameraPdTime) +
                         line("platform_pd_time", c.platformPdTime) +
                         line("pan_count", c.panCount) + line("tilt_count", c.tiltCount));
    }

    if (command == "CameraReset" || command == "LenzReset" || command == "PlatformReset") {
        int cam = 0;
        if ((r = cameraRequest({"camera_id"}, true, cam)) != 0) {
            return failure(r);
        }
        CameraState& c = cameras[cam];
        std::string before = positionBody(cam);
        const CameraState defaults;
        if (command == "CameraReset") {
            c.whiteBalance = defaults.whiteBalance;
            c.rGain = defaults.rGain;
            c.bGain = defaults.bGain;
            c.brightness = defaults.brightness;
            c.exposureLocked = false;
            c.iris = c.shutter = c.gain = 0;
            c.backLight = false;
        } else if (command == "LenzReset") {
            c.zoom = defaults.zoom;
            c.focusMode = defaults.focusMode;
            c.focusValue = defaults.focusValue;
        } else {
            c.pan = 0;
            c.tilt = 0;
            c.panCount++;
            c.tiltCount++;
        }
        c.resets++;
        if (positionBody(cam) != before) {
            notifyMove(cam, 41);
        }
        return textReply(line("status", "OK"));
    }

    if (command == "GetSystemInfo") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        auto up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started);
        std::string b = line("version", version) + line("applet_downloading", "enabled") +
                        line("download_root", "/") + line("applet_location", "/applet/") +
                        line("client_session_mode", "multi_session") +
                        line("connection_time_limit", 0) +
                        line("number_of_active_clients", static_cast<int>(sessions.size())) +
                        line("number_of_active_camera_servers", 1) +
                        line("total_number_of_clients", static_cast<int>(nextSession - 1)) +
                        line("camera_control_scheduling", "fifo") +
                        line("start_time", std::to_string(up.count()) + " seconds ago") +
                        line("pnhttp_server_status", "running");
        return textReply(b);
    }

    if (command == "GetCameraServerInfo") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char date[32];
        std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &tm);
        int present = 0;
        for (int id = 1; id <= 8; ++id) {
            present += cameras[id].present;
        }
        std::string b = line("date_and_time", date) + line("vc_host", options.bindAddress) +
                        line("vc_port", server ? server->port() : 0) +
                        line("cc_host", options.bindAddress) +
                        line("cc_port", server ? server->port() : 0) +
                        line("modelNumber", options.modelNumber) + line("firmVersion", version) +
                        line("number_of_available_cameras", present) + line("video_sources", 8) +
                        line("number_of_image_sizes", 3);
        const int sizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
        for (const auto& s : sizes) {
            b += line("image_size", std::to_string(s[0]) + "x" + std::to_string(s[1]));
            b += line("image_quality", options.jpegQuality);
        }
        return textReply(b);
    }

    if (command == "GetProtocolVersion") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        return textReply("1.07\r\n");
    }

    if (command == "GetClientList") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        std::string b = line("number_of_active_clients", static_cast<int>(sessions.size()));
        for (const auto& entry : sessions) {
            const Session& s = entry.second;
            auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s.opened);
            b += line("protocol", s.version >= 11 ? "HTTP/1.1" : "HTTP/1.0");
            b += line("connection_id", s.id);
            b += line("client_address", s.address);
            b += line("elapsed_time", static_cast<int>(secs.count()));
            b += line("frame_rate", s.noVideo ? "0.0" : "30.0");
            b += line("video_input", s.channel > 0 ? s.channel : current);
        }
        return textReply(b);
    }

    if (command == "GetVideoInfo") {
        if (!keysAllowed(params, {})) {
            return failure(kResultBadParameter);
        }
        int cam = session && session->channel > 0 ? session->channel : current;
        int w = session ? session->width : options.defaultImageWidth;
        int h = session ? session->height : options.defaultImageHeight;
        if (validCameraPresent(cam) && cameras[cam].pictureWidth) {
            w = cameras[cam].pictureWidth;
            h = cameras[cam].pictureHeight;
        }
        return textReply(line("image_width", w) + line("image_height", h) +
                         line("image_quality", options.jpegQuality) +
                         line("compression_type", "JPEG") + line("video_input", cam) +
                         line("frame_rate", 30));
    }

    if (command == "service-tool") {
        if (!keysAllowed(params, {"Command"}) || params.get("connection_id")) {
            return failure(kResultBadParameter);
        }
        const std::string* c = params.get("Command");
        if (!c || c->size() < 8 || c->size() > 72 || c->compare(0, 6, "FF3030") != 0 ||
            c->compare(c->size() - 2, 2, "EF") != 0 || c->size() % 2 != 0 ||
            c->find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
            return failure(kResultBadParameter);
        }
        HttpReply reply = textReply("FE3030" + c->substr(6, c->size() - 8) + "EF");
        reply.contentType = "application/octet-stream";
        return reply;
    }

    return httpStatusReply(404, "404 Not Found\r\n");
}

}  // namespace tespview::simulator
