// The camera server's commands: argument checks, state changes, notices and reply bodies.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>
#include <set>
#include <span>

#include "tools/simulator/Pictures.h"
#include "tools/simulator/SimulatorImpl.h"

namespace tespview::simulator {

namespace {

// The position in this table is the value kept in CameraState::focusMode, so the order is fixed:
// applyExOperations sets 1 to mean "manual", and the info and position bodies turn the number back
// into its word. A new word belongs at the end, together with the clamps to 0..4.
const char* const kFocusWords[] = {"auto", "manual", "far_fix", "dome", "one_shot"};
// As with the focus words, a camera stores the index (0 to 9) and not the text. OperateCameraEx
// turns a word into its index and cameraInfoBody turns it back.
const char* const kWhiteBalanceWords[] = {
    "auto",   "lock",    "fluorescent_l", "fluorescent_h", "mercury",
    "sodium", "halogen", "one_shot",      "manual",        "highspeed_adjust"};
// The order matches the tens digit of the notice codes less two, which is how takeNotice finds a
// notice's kind: 23 gives 0, 31 to 34 give 1, 41 to 44 give 2 and 52 gives 3.
const char* const kNoticeKinds[] = {"camera_server_event", "camera_control", "camera_operation",
                                    "external_io_status"};
// getCameraInfoEx sends these as shutter_speed_1 to shutter_speed_15, and its loop has the count
// 15 written out, so a change of length must be made there as well.
const int kShutterSpeeds[15] = {1,   2,   4,   8,    15,   30,   60,   100,
                                125, 250, 500, 1000, 2000, 4000, 10000};

// The comparison is exact, case included. Callers depend on -1 for an unknown word, and test for
// it before they store or use the result as an index.
int wordIndex(std::span<const char* const> words, const std::string& value) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (value == words[i]) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reply and notice bodies are built from these key=value lines, each ended by CR LF. Bodies are
// compared as text in changePosition, so a field's formatting has to be the same on each call.
std::string line(const std::string& key, const std::string& value) {
    return key + "=" + value + "\r\n";
}
std::string line(const std::string& key, int value) {
    return line(key, std::to_string(value));
}

// Only the server's own result is set here; the HTTP status keeps the default of HttpReply, also
// when the server result is an error.
HttpReply textReply(std::string body, int serverStatus = kResultOk) {
    HttpReply r;
    r.serverStatus = serverStatus;
    r.body = std::move(body);
    return r;
}

// The result travels twice: in the reply's serverStatus and as an error= line in the body.
HttpReply failure(int serverStatus) {
    return textReply(line("error", serverStatus), serverStatus);
}

// The counterpart of failure for errors at the HTTP level: it sets the HTTP status and leaves the
// server result at its default. dispatch uses it for an unknown command name.
HttpReply httpStatusReply(int status, const std::string& body) {
    HttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// Refuses keys outside `allowed` and repeats of any key but those in `repeatable`.
bool keysAllowed(const Params& params, std::initializer_list<const char*> allowed,
                 std::initializer_list<const char*> repeatable = {}) {
    // A request whose parameters could not be read properly is refused before its keys are looked
    // at, so the items below come from a well-formed list.
    if (params.malformed) {
        return false;
    }
    std::set<std::string> seen;
    for (const auto& item : params.items) {
        // connection_id is accepted for each command, so the callers' lists leave it out. A
        // command that must not carry one has to test for it separately, as openCameraServer and
        // serviceTool do.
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
        // insert reports false in its second member when the key was already there. The key is
        // thus recorded and tested in one step, and a repeat passes only for a key listed as
        // repeatable.
        if (!seen.insert(item.first).second && !canRepeat) {
            return false;
        }
    }
    return true;
}

// Reads an integer parameter: 0 fine (or absent when optional), else the server result.
int intParam(const Params& params, const char* key, int low, int high, int& out,
             bool required = true) {
    // An absent optional parameter leaves out untouched, so whatever the caller put there first
    // acts as the default. readCameraMove relies on this when it presets the current camera.
    const std::string* v = params.get(key);
    if (!v) {
        return required ? kResultBadParameter : 0;
    }
    if (!parseInt(*v, out)) {
        return kResultBadParameter;
    }
    // A number outside low..high has already been written to out by now, so callers must drop the
    // value whenever the result is not 0.
    return out < low || out > high ? kResultOutOfRange : 0;
}

// The two ends may come in either order, because std::clamp is undefined when its lower bound
// exceeds the upper. With ends 10 and 0, a value of 12 becomes 10 and a value of 5 stays 5.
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
    // Without a character_set the language decides: Japanese is sent as Unicode and English is
    // not. English may still ask for Unicode, but Japanese with "ascii" is refused at the end. The
    // two flags may already be set when an error is returned.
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

// Zero stands for automatic in iris, shutter and gain alike; readExposure produces that 0 by
// leaving its array entry alone when the text is "auto".
std::string exposureWord(int v) {
    return v == 0 ? "auto" : std::to_string(v);
}

}  // namespace

// ---- state helpers ----

bool Simulator::Impl::validCameraPresent(int id) const {
    // The range test comes first so that an id outside 1 to 8 never reaches the array. It also
    // turns down 0, which requests use for "the current camera" and which must be resolved before
    // this call.
    return id >= 1 && id <= 8 && cameras[id].present;
}

namespace {

// A switched-off or disabled camera cannot be moved or selected.
bool usable(const CameraState& c) {
    return c.poweredOn && c.enabled;
}

}  // namespace

// A session that never fetches its notices would otherwise grow without bound. At 256 queued
// notices the oldest is dropped to make room, so a slow client loses old news rather than new.
void Simulator::Impl::queueNotice(Session& session, int code, const std::string& body) {
    constexpr std::size_t kMaxQueued = 256;
    if (session.notices.size() >= kMaxQueued) {
        session.notices.pop_front();
    }
    session.notices.push_back({code, body});
    // One condition variable serves the waits of all sessions, so all of them are woken. Each then
    // looks in its own queue and goes back to sleep if nothing there suits it.
    noticeCv.notify_all();
}

void Simulator::Impl::broadcast(int code, const std::string& body) {
    for (auto& entry : sessions) {
        queueNotice(entry.second, code, body);
    }
}

// No check is made on id here: it indexes the cameras directly, so callers pass one that cameraArg
// or validCameraPresent has accepted.
std::string Simulator::Impl::cameraInfoBody(int id) const {
    const CameraState& c = cameras[id];
    std::string b;
    b += line("camera_id", id);
    // The type is withheld while the camera has no power, but the other values are still reported
    // from the stored state.
    b += line("camera_type", c.poweredOn ? c.typeText : std::string("(unknown)"));
    b += line("camera_status", c.enabled ? "enabled" : "disabled");
    b += line("pan_current_value", c.pan);
    b += line("tilt_current_value", c.tilt);
    b += line("zoom_current_value", c.zoom);
    b += line("back_light", c.backLight ? "ON" : "OFF");
    // The clamp keeps a mode outside 0..4 from reading past the word table; such a value is shown
    // as the nearest end of the table.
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
    // The two gains share one value, as in 512-300, the same form that the r key of
    // OperateCameraEx is read in.
    b += line("rb_gain", std::to_string(c.rGain) + "-" + std::to_string(c.bGain));
    return b;
}

// Besides being a reply and a notice body, this text is what changePosition compares to see
// whether anything changed. Adding a field here therefore also makes changes of that field send
// notices; white balance, for one, is absent and sends none.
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

// Choosing the camera that is already current, or one that is not present, does nothing and sends
// nothing. Otherwise all sessions get two notices, in this order: 43 with the full camera
// information, then 44 with the number alone.
void Simulator::Impl::switchTo(int id) {
    if (!validCameraPresent(id) || id == current) {
        return;
    }
    current = id;
    broadcast(43, cameraInfoBody(id));
    broadcast(44, line("camera_id", id));
}

// Sessions are told about the current camera only. A change to another camera is kept in its state
// but produces no notice.
void Simulator::Impl::notifyMove(int id, int code) {
    if (id == current) {
        broadcast(code, positionBody(id));
    }
}

// The caller copies the contacts before changing them and passes that copy. Both sets are laid out
// flat as 24 entries: 0 to 7 inputs, 8 to 15 outputs, 16 to 23 motion. Session::masked uses the
// same numbering.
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
            // The body is built per session because each has its own mask. Entry 10, for example,
            // has group 10 / 8 = 1 and number 10 % 8 + 1 = 3, so its line is named o3.
            if (was[k] != now[k] && !entry.second.masked[k]) {
                body += line(std::string(1, kGroups[k / 8]) + std::to_string(k % 8 + 1), now[k]);
            }
        }
        // A session whose changed contacts are all masked gets no notice at all, rather than an
        // empty one.
        if (!body.empty()) {
            queueNotice(entry.second, 52, body);
        }
    }
}

// position counts from 1 for the head of the queue and must not be 0, since 1 is subtracted from
// an unsigned number. The result is in milliseconds; it is 0 when the hold time is unlimited, as
// no estimate is possible then.
int Simulator::Impl::waitTimeFor(std::size_t position) const {
    if (options.controlHoldMs <= 0) {
        return 0;
    }
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - holderSince);
    // The wait is what is left of the holder's time plus one full hold for each session ahead.
    // With a hold of 30000 ms, 10000 ms of it used and position 2, that is 20000 + 30000 = 50000.
    long remaining = std::max<long>(0, options.controlHoldMs - static_cast<long>(held.count()));
    return static_cast<int>(remaining + static_cast<long>(position - 1) * options.controlHoldMs);
}

// Passes the control right to the first queued session that still exists and tells it with notice
// 31. Ids without a session are discarded on the way, and an exhausted queue leaves the right
// free. The former holder is not told here; callers queue its notice 32 first.
void Simulator::Impl::grantNext() {
    holder.clear();
    while (!queue.empty()) {
        // Copied, because pop_front destroys the element that front refers to.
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

// No timer ends a hold. It ends when some request calls this: dispatch does at the start of each
// command, and waitForNotice after each sleep. A hold time of 0 or less never expires.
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
    // The holder loses the right even when nobody is waiting; holder is then left empty and the
    // next GetCameraControl can take it at once.
    grantNext();
}

// id must not refer to the id inside the session itself: erasing the session would destroy that
// string while the comparison with holder still needs it. Callers hand in their own copy.
void Simulator::Impl::dropSession(const std::string& id) {
    queue.erase(std::remove(queue.begin(), queue.end(), id), queue.end());
    sessions.erase(id);
    if (holder == id) {
        // The session is already out of both the queue and the map at this point, so the right
        // cannot be handed back to the one that is leaving.
        grantNext();
    }
    // Wakes a GetNotice still waiting for the dropped session, which then finds it gone and
    // answers instead of sleeping on.
    noticeCv.notify_all();
}

// Keeps one encoded panorama per camera together with the version it was made from. It is encoded
// again when the version has moved on or the stored text is empty, so a failed encoding is retried
// on the next call. The result refers to the stored copy, which a later encoding replaces.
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

namespace {

using Impl = Simulator::Impl;

// The UTC time of day as the server writes it, and its parts.
std::string utcNow(std::tm& tm) {
    std::time_t t = std::time(nullptr);
    // gmtime_r writes into the caller's tm, whereas gmtime would share one static result between
    // threads.
    gmtime_r(&t, &tm);
    // The format gives 19 characters for a four-digit year, so they fit with the closing null.
    char date[32];
    std::strftime(date, sizeof date, "%Y/%m/%d %H:%M:%S", &tm);
    return date;
}

// The notice kinds a GetNotice asks for (all when it names none); false for an unknown kind.
bool noticeKindsOf(const Params& params, std::array<bool, 4>& kinds) {
    kinds.fill(false);
    bool anyKind = false;
    for (const auto& item : params.items) {
        if (item.first != "notice") {
            continue;
        }
        int k = wordIndex(kNoticeKinds, item.second);
        if (k < 0) {
            return false;
        }
        // The notice key may be repeated, and the kinds add up: two notice parameters give a wait
        // for either kind.
        kinds[static_cast<std::size_t>(k)] = true;
        anyKind = true;
    }
    if (!anyKind) {
        kinds.fill(true);
    }
    return true;
}

// Takes the oldest queued notice of the given kinds off a session; codes outside the four
// kinds (posted by tests) go to any wait.
std::optional<HttpReply> takeNotice(Session& session, const std::array<bool, 4>& kinds) {
    auto& pending = session.notices;
    for (auto n = pending.begin(); n != pending.end(); ++n) {
        // The tens digit picks the kind: 44 / 10 - 2 = 2 is a camera operation, 52 / 10 - 2 = 3 a
        // contact change. A notice of an unwanted kind is passed over and stays queued for a later
        // GetNotice.
        int kind = n->code / 10 - 2;
        if (kind < 0 || kind >= 4 || kinds[static_cast<std::size_t>(kind)]) {
            // A notice without text is sent as a bare line end, so the reply body is never empty.
            HttpReply reply = textReply(n->body.empty() ? "\r\n" : n->body);
            reply.notice = n->code;
            // The code and body have been copied into the reply by now; erase destroys the notice,
            // and the loop is left at once because its iterator is no longer valid.
            pending.erase(n);
            return reply;
        }
    }
    return std::nullopt;
}

// The operations of one OperateCameraEx request; -1 where it asks for none.
struct ExOperations {
    // The word operations hold a table index. For p, z and f index 0 is "stop", so
    // applyExOperations acts on them only above 0; for m, s, w and e index 0 is a real choice, so
    // those count from 0 up. red and blue are filled together from the single key r.
    int p = -1, z = -1, f = -1, m = -1, s = -1, w = -1, e = -1, red = -1, blue = -1, b = -1;
};

// Reads one key of OperateCameraEx into ops: 0, or the server result.
int readExOperation(const std::string& k, const std::string& v, ExOperations& ops) {
    // The order is tied to kDx and kDy in applyExOperations, which are indexed by the position in
    // this table.
    static const char* const kPanTilt[] = {"stop",    "left",     "right",     "up",        "down",
                                           "up_left", "up_right", "down_left", "down_right"};
    static const char* const kZoom[] = {"stop", "tele", "wide"};
    static const char* const kFocus[] = {"stop", "near", "far"};
    static const char* const kShutter[] = {"auto", "60", "100"};
    static const char* const kExposure[] = {"auto", "lock"};
    struct WordKey {
        const char* key;
        // A pointer to member lets one loop fill whichever field belongs to the key, so a further
        // word operation needs just a table, a field and a row below.
        int ExOperations::*field;
        std::span<const char* const> words;
    };
    static const WordKey kWordKeys[] = {
        {"p", &ExOperations::p, kPanTilt},  {"z", &ExOperations::z, kZoom},
        {"f", &ExOperations::f, kFocus},    {"m", &ExOperations::m, kFocusWords},
        {"s", &ExOperations::s, kShutter},  {"w", &ExOperations::w, kWhiteBalanceWords},
        {"e", &ExOperations::e, kExposure},
    };
    for (const WordKey& word : kWordKeys) {
        if (k == word.key) {
            // An unknown word stores -1, the same as "not asked for", but the error returned
            // beside it ends the request before anything is applied.
            ops.*word.field = wordIndex(word.words, v);
            return ops.*word.field < 0 ? kResultOutOfRange : 0;
        }
    }
    if (k == "b") {
        if (!parseInt(v, ops.b)) {
            return kResultBadParameter;
        }
        return ops.b < 0 || ops.b > 1023 ? kResultOutOfRange : 0;
    }
    if (k == "r") {
        // The text is split at the first dash: 512-300 gives red 512 and blue 300. A missing dash
        // or a part that is no number is a bad parameter, while a number outside 0..1023 is out of
        // range.
        std::size_t dash = v.find('-');
        if (dash == std::string::npos || !parseInt(v.substr(0, dash), ops.red) ||
            !parseInt(v.substr(dash + 1), ops.blue)) {
            return kResultBadParameter;
        }
        return ops.red < 0 || ops.red > 1023 || ops.blue < 0 || ops.blue > 1023 ? kResultOutOfRange
                                                                                : 0;
    }
    // No other key arrives here, because operateCameraEx has checked the keys and readExOperations
    // skips connection_id.
    return 0;
}

// Reads every operation of an OperateCameraEx request: 0, or the server result (402 for none).
int readExOperations(const Params& params, ExOperations& ops) {
    int operations = 0;
    for (const auto& item : params.items) {
        if (item.first == "connection_id") {
            continue;
        }
        // Counting the keys lets a request that carries just its connection_id be refused instead
        // of passing as an empty success.
        ++operations;
        if (int r = readExOperation(item.first, item.second, ops)) {
            return r;
        }
    }
    return operations == 0 ? kResultBadParameter : 0;
}

// A continuous move advances one step per request.
void applyExOperations(const ExOperations& ops, CameraState& c) {
    // "stop" has index 0 and moves nothing: as each request advances one step, no motion goes on
    // between requests that would need halting.
    if (ops.p > 0) {
        // Entry 5, up_left, is -1 here and 1 in kDy. With a pan speed of 3 and a tilt speed of 2
        // that takes 30 off the pan and adds 20 to the tilt, before both are held to their limits.
        static const int kDx[9] = {0, -1, 1, 0, 0, -1, 1, -1, 1};
        static const int kDy[9] = {0, 0, 0, 1, -1, 1, 1, -1, -1};
        c.pan = clampInt(c.pan + kDx[ops.p] * c.directionSpeedPan * 10, c.panLeftLimit,
                         c.panRightLimit);
        c.tilt = clampInt(c.tilt + kDy[ops.p] * c.directionSpeedTilt * 10, c.tiltDownLimit,
                          c.tiltUpLimit);
    }
    if (ops.z > 0) {
        // Index 1 is "tele", which lowers the zoom value; "wide" raises it. At zoom speed 3 one
        // request changes it by 30, and the clamp stops it at the camera's limits.
        int step = (ops.z == 1 ? -1 : 1) * c.directionSpeedZoom * 10;
        c.zoom = clampInt(c.zoom + step, c.zoomTeleLimit, c.zoomWideLimit);
    }
    if (ops.f > 0) {
        // Moving the focus by hand also switches it to mode 1, "manual". A mode given in the same
        // request is applied after this and so has the last word.
        c.focusMode = 1;
        c.focusValue = std::clamp(c.focusValue + (ops.f == 1 ? -10 : 10), 0, 1000);
    }
    if (ops.m >= 0) {
        c.focusMode = ops.m;
    }
    if (ops.s >= 0) {
        c.shutterMode = ops.s;
    }
    if (ops.w >= 0) {
        c.whiteBalance = ops.w;
    }
    // Testing red is enough, as a successful read of r always fills both gains.
    if (ops.red >= 0) {
        c.rGain = ops.red;
        c.bGain = ops.blue;
    }
    if (ops.b >= 0) {
        c.brightness = ops.b;
    }
    if (ops.e >= 0) {
        c.exposureLocked = ops.e == 1;
    }
}

// An absolute move of OperateCamera, as read from its parameters.
struct CameraMove {
    // Zero is a valid position, so these numbers cannot show whether they were asked for.
    // operateCamera looks at the parameters again to decide which of them to apply.
    int cam = 0, pan = 0, tilt = 0, zoom = 0, focusValue = 0;
    int focusMode = -1, backLight = -1;  // -1: not asked for
};

// What each reset command restores: the picture settings, the lens, or the platform's
// position (which also counts a pan and a tilt).
void resetCameraSettings(CameraState& c) {
    // A freshly made CameraState supplies the default values, so they are defined in one place and
    // the reset follows any change made there.
    const CameraState defaults;
    c.whiteBalance = defaults.whiteBalance;
    c.rGain = defaults.rGain;
    c.bGain = defaults.bGain;
    c.brightness = defaults.brightness;
    c.exposureLocked = false;
    // Zero is the automatic setting for all three, as exposureWord shows it.
    c.iris = c.shutter = c.gain = 0;
    c.backLight = false;
}

void resetLens(CameraState& c) {
    const CameraState defaults;
    c.zoom = defaults.zoom;
    c.focusMode = defaults.focusMode;
    c.focusValue = defaults.focusValue;
}

void resetPlatform(CameraState& c) {
    c.pan = 0;
    c.tilt = 0;
    // The counts go up even if the platform already stood at 0, though the position text is then
    // unchanged and no notice is sent. getTotalValue reports both counts.
    c.panCount++;
    c.tiltCount++;
}

// Bodies of the three name lists, before any UTF-16 conversion.
std::string cameraNames(const Impl& sim, bool japanese) {
    std::string b;
    for (int id = 1; id <= 8; ++id) {
        const CameraState& c = sim.cameras[id];
        if (c.present) {
            // The names are keyed by the camera number plus 128, so camera 1 appears as
            // camera_129. Absent cameras leave gaps in the numbering, and a camera without a
            // Japanese name is listed under its ordinary one.
            b += line("camera_" + std::to_string(id + 128),
                      japanese && !c.nameJapanese.empty() ? c.nameJapanese : c.name);
        }
    }
    return b;
}

std::string presetNames(const Impl& sim, bool japanese) {
    // A copy is sorted, so the list goes out in order of id while the server's own presets keep
    // their order.
    std::vector<Preset> sorted = sim.presets;
    std::sort(sorted.begin(), sorted.end(),
              [](const Preset& a, const Preset& b) { return a.id < b.id; });
    std::string b;
    for (const Preset& p : sorted) {
        b += line("position_" + std::to_string(p.id),
                  japanese && !p.nameJapanese.empty() ? p.nameJapanese : p.name);
        b += line("camera_id", p.cameraId);
        b += line("pan", p.pan);
        b += line("tilt", p.tilt);
        b += line("zoom", p.zoom);
        b += line("back_light", p.backLight ? "ON" : "OFF");
        // A preset may have no focus mode of its own; the line is then left out rather than filled
        // with a made-up value.
        if (p.focusMode) {
            b += line("focus_mode", kFocusWords[std::clamp(*p.focusMode, 0, 4)]);
        }
        b += line("focus_value", p.focusValue);
    }
    return b;
}

std::string contactNames(const Impl& sim, bool japanese) {
    std::string b;
    for (int g = 0; g < 2; ++g) {
        for (int i = 0; i < 8; ++i) {
            // The sixteen names lie in one array, inputs at 0 to 7 and outputs at 8 to 15. Output
            // 3, for example, is entry 1 * 8 + 2 = 10. An empty Japanese name is sent empty here,
            // unlike for cameras and presets.
            const ContactName& n = sim.contactNames[static_cast<std::size_t>(g * 8 + i)];
            // A char, not a one-letter literal: GCC 12 at -O3 warns falsely on the latter.
            b += line((g ? 'o' : 'i') + std::to_string(i + 1), japanese ? n.japanese : n.english);
        }
    }
    return b;
}

// The session a request names with connection_id, or none when it names none; 501 when the
// id is repeated or names no open session (or one the server is closing: only GetNotice may
// still reach that one, for its notice 23).
int sessionOf(Impl& sim, const std::string& command, const Params& params, Session*& session) {
    session = nullptr;
    const std::string* id = params.get("connection_id");
    if (!id) {
        // Naming no session is not an error at this stage, since several commands work without
        // one. Those that need one test the null pointer themselves, mostly through
        // refuseSessionRequest.
        return 0;
    }
    auto it = sim.sessions.find(*id);
    if (it == sim.sessions.end() || params.count("connection_id") > 1 ||
        (it->second.closing && command != "GetNotice")) {
        return kResultNoSession;
    }
    session = &it->second;
    return 0;
}

// One request on its way through its command: its parameters, the session it names (or
// none) and the server's state, under the server's lock. Each command is a member; the
// checks several commands share are the private members.
class Call {
  public:
    // Only references and a pointer are kept, so a Call must not outlive the dispatch that made
    // it.
    Call(Impl& sim, const Params& params, const HttpRequest& request, HttpExchange& exchange,
         Impl::Lock& lock, Session* session)
        : sim(sim),
          params(params),
          request(request),
          exchange(exchange),
          lock(lock),
          session(session) {}

    // Sessions, the control right and what a session receives.
    HttpReply openCameraServer();
    HttpReply priority();
    HttpReply closeCameraServer();
    HttpReply getCameraControl();
    HttpReply releaseCameraControl();
    HttpReply selectCamera();
    HttpReply videoMode();
    HttpReply getNotice();
    HttpReply getLiveImage();
    HttpReply getPanoramaImage();
    // Names and contacts.
    HttpReply getCameraList() { return nameList(cameraNames); }
    HttpReply getPresetList() { return nameList(presetNames); }
    HttpReply externalIOCaption() { return nameList(contactNames); }
    HttpReply externalIOStatus();
    HttpReply externalIO();
    HttpReply externalIOConfig();
    // One camera's information and settings.
    HttpReply getCameraInfo();
    HttpReply getCameraInfoEx();
    HttpReply getPTZSpeedInfo();
    HttpReply getPanoramaInfo();
    HttpReply nightMode();
    HttpReply irLight();
    HttpReply exposure();
    HttpReply getTotalValue();
    HttpReply cameraReset() { return reset(resetCameraSettings); }
    HttpReply lenzReset() { return reset(resetLens); }
    HttpReply platformReset() { return reset(resetPlatform); }
    // Steering.
    HttpReply operateCamera();
    HttpReply operateCameraOnScreen();
    HttpReply operateCameraEx();
    HttpReply setPTZSpeed();
    // The server.
    HttpReply nrLevel();
    HttpReply getSystemInfo();
    HttpReply getCameraServerInfo();
    HttpReply getProtocolVersion();
    HttpReply getClientList();
    HttpReply getVideoInfo();
    HttpReply serviceTool();

  private:
    // Without a session this is false, so an anonymous request can never count as the holder, even
    // while nobody holds the right.
    bool hasControl() const { return session && sim.holder == session->id; }
    int refuseSessionRequest(std::initializer_list<const char*> keys) const;
    int refuseSteering(int id) const;
    int refuseSwitching(int id) const;
    int cameraArg(bool required, int& cam) const;
    int cameraRequest(std::initializer_list<const char*> keys, bool required, int& cam) const;

    HttpReply nameList(std::string (*body)(const Impl&, bool japanese)) const;
    HttpReply reset(void (*restore)(CameraState&));
    template <class Change>
    void changePosition(int cam, int notice, Change change);
    int readCameraMove(CameraMove& move) const;
    std::chrono::milliseconds noticeWait(int timeout) const;
    Clock::duration waitSlice(Clock::time_point deadline, Clock::time_point now) const;
    HttpReply waitForNotice(std::string id, const std::array<bool, 4>& kinds,
                            Clock::time_point deadline);
    std::string livePicture(const PictureParams& picture);

    Impl& sim;
    const Params& params;
    const HttpRequest& request;
    HttpExchange& exchange;
    // Held on entry to a command. livePicture lets go of it while encoding and waitForNotice while
    // sleeping, and other requests can change the server's state in those gaps.
    Impl::Lock& lock;
    // Points into the server's sessions and is null when the request named none. It must not be
    // used after the session is dropped or after the lock has been released, because another
    // request may have closed the session.
    Session* session;
};

// ---- checks several commands share ----

// Why a request for an open session is refused at once, or 0: keys it may not carry, then
// no session.
int Call::refuseSessionRequest(std::initializer_list<const char*> keys) const {
    if (!keysAllowed(params, keys)) {
        return kResultBadParameter;
    }
    return session ? 0 : kResultNoSession;
}

// Why this client may not steer camera id, or 0 when it may: the control right first, then
// the camera's power and enabling.
int Call::refuseSteering(int id) const {
    if (!hasControl()) {
        return kResultNoControlRight;
    }
    return usable(sim.cameras[id]) ? 0 : kResultNotAllowed;
}

// As refuseSteering, for a camera that must first be present to be switched to.
int Call::refuseSwitching(int id) const {
    // A client without the control right is told just that, whether the camera exists or not. The
    // holder learns of an absent camera first, and then of one that is switched off or disabled.
    if (hasControl() && !sim.cameras[id].present) {
        return kResultNotAvailable;
    }
    return refuseSteering(id);
}

// The camera a command is addressed to; camera_id 0 or absent means the current camera.
int Call::cameraArg(bool required, int& cam) const {
    cam = 0;
    // With required set, leaving camera_id out is refused, although an explicit 0 still means the
    // current camera. The range therefore begins at 0 here and not at 1.
    int r = intParam(params, "camera_id", 0, 8, cam, required);
    if (r != 0) {
        return r;
    }
    if (cam == 0) {
        cam = sim.current;
    }
    // Checked after 0 has been replaced, so a current camera that is no longer present is refused
    // too.
    return sim.validCameraPresent(cam) ? 0 : kResultNotAvailable;
}

// cameraArg for a request whose keys are first checked against the allowed ones.
int Call::cameraRequest(std::initializer_list<const char*> keys, bool required, int& cam) const {
    if (!keysAllowed(params, keys)) {
        return kResultBadParameter;
    }
    return cameraArg(required, cam);
}

// Runs change on camera cam and sends the notice when its position body changed.
template <class Change>
void Call::changePosition(int cam, int notice, Change change) {
    // Comparing the text before and after catches moves that come to nothing, such as pushing
    // further against a limit. Changes that the position body does not show, such as brightness,
    // are applied without a notice.
    std::string before = sim.positionBody(cam);
    change(sim.cameras[cam]);
    if (sim.positionBody(cam) != before) {
        sim.notifyMove(cam, notice);
    }
}

// ---- sessions and the control right ----

// The refusal the server's access setting gives every new session, or 0.
int accessRefusal(ServerAccess access) {
    // openCameraServer alone asks this, so the setting decides on new sessions and does not end
    // those already open.
    switch (access) {
        case ServerAccess::RestrictedHost:
            return kResultRestrictedHost;
        case ServerAccess::OutOfServiceHours:
            return kResultOutOfServiceHours;
        case ServerAccess::ServiceHoursOver:
            return kResultServiceHoursOver;
        case ServerAccess::Open:
            break;
    }
    return 0;
}

// Reads what OpenCameraServer asks of the new session (no video, a picture size): 0, or the
// server result.
int readSessionOptions(const Params& params, Session& s) {
    if (const std::string* vc = params.get("vc_host")) {
        // The one accepted value asks for a session without video, which getClientList then
        // reports with a frame rate of 0.0.
        if (*vc != "null_host") {
            return kResultOutOfRange;
        }
        s.noVideo = true;
    }
    if (const std::string* size = params.get("image_size")) {
        int w = 0, h = 0;
        // 320x240 is split at the x into 320 and 240. Text that does not parse is a bad parameter;
        // a readable size other than the three offered is out of range.
        std::size_t x = size->find('x');
        if (x == std::string::npos || !parseInt(size->substr(0, x), w) ||
            !parseInt(size->substr(x + 1), h)) {
            return kResultBadParameter;
        }
        if (!((w == 160 && h == 120) || (w == 320 && h == 240) || (w == 640 && h == 480))) {
            return kResultOutOfRange;
        }
        s.width = w;
        s.height = h;
    }
    return 0;
}

HttpReply Call::openCameraServer() {
    // keysAllowed lets connection_id through, so it is refused explicitly: a request that opens a
    // session cannot already belong to one.
    if (session || !keysAllowed(params, {"vc_host", "image_size"}) || params.get("connection_id")) {
        return failure(kResultBadParameter);
    }
    Session s;
    s.width = sim.options.defaultImageWidth;
    s.height = sim.options.defaultImageHeight;
    int r = 0;
    // Nothing is stored until access, options and the number of clients have all been accepted, so
    // a refused opening uses up neither a place nor a session number.
    if ((r = accessRefusal(sim.access)) != 0 || (r = readSessionOptions(params, s)) != 0) {
        return failure(r);
    }
    if (static_cast<int>(sim.sessions.size()) >= sim.options.maxClients) {
        return failure(kResultTooManyClients);
    }
    char id[16];
    uint32_t n = sim.nextSession++;
    // Multiplying by an odd number and then applying XOR are both reversible in 32 bits, so
    // different counter values give different ids until the counter wraps. A counter of 1 gives
    // C40BEF50. Eight hex digits and the closing null fit the buffer.
    std::snprintf(id, sizeof id, "%08X", (n * 2654435761u) ^ 0x5A3C96E1u);
    s.id = id;
    s.priority = sim.options.defaultPriority;
    s.version = request.version;
    s.address = request.peerAddress;
    s.opened = Clock::now();
    sim.sessions[s.id] = s;
    return textReply(line("connection_id", s.id));
}

HttpReply Call::priority() {
    int r = 0, p = 0;
    if ((r = refuseSessionRequest({"priority"})) != 0 ||
        (r = intParam(params, "priority", 0, sim.options.maxPriority, p)) != 0) {
        return failure(r);
    }
    // One priority may belong to a single session at a time. The requesting session is left out of
    // the search, so asking again for a priority it already has succeeds.
    if (p == sim.options.exclusivePriority) {
        for (const auto& entry : sim.sessions) {
            if (entry.first != session->id && entry.second.priority == p) {
                return failure(kResultPriorityInUse);
            }
        }
    }
    // Control already held, or a place already taken in the queue, is not affected by the new
    // value; getCameraControl looks at the priority when a session newly asks.
    session->priority = p;
    return textReply(line("priority", p));
}

HttpReply Call::closeCameraServer() {
    if (int r = refuseSessionRequest({})) {
        return failure(r);
    }
    // Copied before the drop, which destroys the session and its id; both dropSession and the
    // reply still need the text.
    std::string id = session->id;
    sim.dropSession(id);
    return textReply(line("connection_id", id));
}

// The answer comes in two forms: the reply says granted, waiting or refused, and a matching notice
// (31, 33 or 34) is queued for the session's next GetNotice.
HttpReply Call::getCameraControl() {
    if (int r = refuseSessionRequest({})) {
        return failure(r);
    }
    const std::string id = session->id;
    auto queued = std::find(sim.queue.begin(), sim.queue.end(), id);
    // Asking again while holding the right repeats the grant but does not restart the hold time,
    // so a client cannot extend its turn this way.
    if (sim.holder == id) {
        sim.queueNotice(*session, 31, line("wait_time", 0));
        return textReply(line("camera_control", "granted"));
    }
    if (queued != sim.queue.end()) {
        // The iterator distance starts at 0 and waitTimeFor counts from 1. A session already
        // waiting keeps its place and gets a fresh estimate.
        std::size_t pos = static_cast<std::size_t>(queued - sim.queue.begin()) + 1;
        sim.queueNotice(*session, 33, line("wait_time", sim.waitTimeFor(pos)));
        return textReply(line("camera_control", "waiting"));
    }
    // This precedes the test for a free control right, so a session of priority 0 is refused even
    // when nobody holds it.
    if (session->priority <= 0 ||
        static_cast<int>(sim.queue.size()) >= sim.options.maxControlQueue) {
        sim.queueNotice(*session, 34, line("wait_time", 0));
        return textReply(line("camera_control", "refused"));
    }
    if (sim.holder.empty()) {
        sim.holder = id;
        sim.holderSince = Clock::now();
        sim.queueNotice(*session, 31, line("wait_time", 0));
        return textReply(line("camera_control", "granted"));
    }
    sim.queue.push_back(id);
    // The session has just been appended, so the queue's size is its position counted from 1.
    sim.queueNotice(*session, 33, line("wait_time", sim.waitTimeFor(sim.queue.size())));
    return textReply(line("camera_control", "waiting"));
}

HttpReply Call::releaseCameraControl() {
    if (int r = refuseSessionRequest({})) {
        return failure(r);
    }
    auto queued = std::find(sim.queue.begin(), sim.queue.end(), session->id);
    if (sim.holder == session->id) {
        // The old holder's notice is queued before grantNext picks the next session and resets the
        // hold start.
        sim.queueNotice(*session, 32, line("wait_time", 0));
        sim.grantNext();
    } else if (queued != sim.queue.end()) {
        sim.queue.erase(queued);
        sim.queueNotice(*session, 32, line("wait_time", 0));
    }
    // A session that neither held the right nor waited for it gets the same answer, so releasing
    // twice does no harm.
    return textReply(line("camera_control", "released"));
}

HttpReply Call::selectCamera() {
    int r = 0, id = 0;
    if ((r = refuseSessionRequest({"camera_id"})) != 0 ||
        (r = intParam(params, "camera_id", 1, 8, id)) != 0 || (r = refuseSwitching(id)) != 0) {
        return failure(r);
    }
    // All sessions hear of the switch, not just the one that asked. Selecting the current camera
    // again gets the same reply and sends no notices.
    sim.switchTo(id);
    return textReply(line("camera_id", id));
}

// ---- what a session receives ----

HttpReply Call::videoMode() {
    int r = 0, mux = 0;
    if ((r = refuseSessionRequest({"mux"})) != 0 || (r = intParam(params, "mux", 0, 8, mux)) != 0) {
        return failure(r);
    }
    // Channel 0 means "follow the current camera". A request for an absent camera falls back to
    // it, and the reply carries the channel really set, so asking for 5 may return mux=0.
    if (mux > 0 && !sim.cameras[mux].present) {
        mux = 0;
    }
    session->channel = mux;
    return textReply(line("mux", mux));
}

// How long a GetNotice waits: timeout in the server's seconds, or the default wait.
std::chrono::milliseconds Call::noticeWait(int timeout) const {
    // The length of a server second is an option, so waits can be shortened: with noticeSecondMs
    // at 10, timeout=5 waits 50 ms. An explicit timeout=0 means no wait, while leaving it out
    // gives the default wait.
    return std::chrono::milliseconds(params.get("timeout")
                                         ? static_cast<long>(timeout) * sim.options.noticeSecondMs
                                         : sim.options.noticeDefaultWaitMs);
}

// The next sleep of a GetNotice: short, and ending when the control right expires.
Clock::duration Call::waitSlice(Clock::time_point deadline, Clock::time_point now) const {
    // The 50 ms cap makes the loop look regularly for a client that has gone, as such a loss does
    // not signal the condition variable.
    auto slice = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(50));
    if (!sim.holder.empty() && sim.options.controlHoldMs > 0) {
        auto expiry = sim.holderSince + std::chrono::milliseconds(sim.options.controlHoldMs);
        // An expiry already past gives a negative time, which the lower bound of 1 ms replaces.
        // With the deadline 200 ms away and the expiry 20 ms away, the sleep lasts 20 ms.
        slice = std::max<Clock::duration>(std::chrono::milliseconds(1),
                                          std::min<Clock::duration>(slice, expiry - now));
    }
    return slice;
}

HttpReply Call::getNotice() {
    // notice is both allowed and repeatable, so one request can wait for several kinds.
    if (!keysAllowed(params, {"timeout", "notice"}, {"notice"})) {
        return failure(kResultBadParameter);
    }
    if (!session) {
        return failure(kResultNoSession);
    }
    int timeout = 0;
    if (int r = intParam(params, "timeout", 0, 3600, timeout, false)) {
        return failure(r);
    }
    std::array<bool, 4> kinds{};
    if (!noticeKindsOf(params, kinds)) {
        return failure(kResultBadParameter);
    }
    return waitForNotice(session->id, kinds, Clock::now() + noticeWait(timeout));
}

// Waits for a notice of the given kinds until the deadline. The session may end meanwhile,
// so its id is a copy.
HttpReply Call::waitForNotice(std::string id, const std::array<bool, 4>& kinds,
                              Clock::time_point deadline) {
    for (;;) {
        // The session is looked up afresh on each turn, because the sleep below releases the lock
        // and another request may close it meanwhile. An iterator or pointer kept from the turn
        // before could be dangling.
        auto it = sim.sessions.find(id);
        if (it == sim.sessions.end() || sim.stopping) {
            return failure(kResultNoSession);
        }
        if (it->second.closing && !kinds[0]) {
            sim.dropSession(id);  // it cannot be told of its end
            return failure(kResultNoSession);
        }
        if (std::optional<HttpReply> reply = takeNotice(it->second, kinds)) {
            // Handing over notice 23 is the last step of closing: the session was kept alive just
            // for it and is removed once it has been taken.
            if (reply->notice == 23 && it->second.closing) {
                sim.dropSession(id);
            }
            return *reply;
        }
        auto now = Clock::now();
        // The deadline is tested after the queue, so even a wait of zero delivers a notice that is
        // already there.
        if (now >= deadline) {
            return textReply(line("notice", "none"), kResultNoNotice);
        }
        sim.noticeCv.wait_for(lock, waitSlice(deadline, now));
        // Tested before the next look into the queue, so that a notice is not taken out for a
        // client that can no longer receive it.
        if (exchange.clientGone()) {
            return failure(kResultNoSession);
        }
        sim.checkControlExpiry();
    }
}

// The encoded live picture. The bar repeats every kFrameCycle pictures, so encoded pictures
// are kept per phase and only their frame counter is renewed; encoding runs unlocked.
std::string Call::livePicture(const PictureParams& picture) {
    auto key = std::make_tuple(picture.camera, picture.width, picture.height,
                               static_cast<int>(picture.frame % kFrameCycle));
    auto cached = sim.pictureCache.find(key);
    std::string jpeg;
    if (cached != sim.pictureCache.end()) {
        // A copy is taken because stampFrame changes the picture, and the stored one has to stay
        // usable for later frames of the same phase.
        jpeg = cached->second;
    } else {
        // Encoding is slow work that needs no server state, so other requests may run meanwhile.
        // The iterator cached and the member session must not be used after this. Two requests may
        // encode the same picture at once; the later one then just stores it again.
        lock.unlock();
        jpeg = makeJpeg(picture);
        lock.lock();
        // The cache is emptied in one go at 512 pictures, which bounds its memory without tracking
        // which entries are still in use.
        if (sim.pictureCache.size() >= 512) {
            sim.pictureCache.clear();
        }
        sim.pictureCache[key] = jpeg;
    }
    stampFrame(jpeg, picture.frame);
    return jpeg;
}

HttpReply Call::getLiveImage() {
    if (int r = refuseSessionRequest({})) {
        return failure(r);
    }
    // A session with a channel of its own keeps seeing that camera, and the others follow
    // whichever is current.
    int cam = session->channel > 0 ? session->channel : sim.current;
    if (!sim.validCameraPresent(cam)) {
        return failure(kResultNotAvailable);
    }
    const CameraState& c = sim.cameras[cam];
    PictureParams picture;
    picture.camera = cam;
    // A size set on the camera overrides the size the session asked for; 0 means the camera sets
    // none.
    picture.width = c.pictureWidth ? c.pictureWidth : session->width;
    picture.height = c.pictureHeight ? c.pictureHeight : session->height;
    // The counter belongs to the camera and is shared by all sessions, so a client sees jumps in
    // it when others fetch pictures of the same camera.
    picture.frame = ++sim.frames[cam];
    picture.quality = sim.options.jpegQuality;
    session->pictures++;
    int channel = session->channel;  // the session may end while the picture is encoded
    HttpReply reply = textReply(livePicture(picture));
    reply.contentType = "image/jpeg";
    if (channel > 0) {
        reply.channel = channel;
    }
    // An empty picture means that encoding failed, so it is answered as a server error and not as
    // an empty image.
    if (reply.body.empty()) {
        return failure(kResultServerError);
    }
    return reply;
}

HttpReply Call::getPanoramaImage() {
    int r = 0, cam = 0;
    if ((r = refuseSessionRequest({"camera_id"})) != 0 ||
        (r = intParam(params, "camera_id", 1, 8, cam)) != 0) {
        return failure(r);
    }
    if (!sim.cameras[cam].present || !sim.cameras[cam].hasPanorama) {
        return failure(kResultNotAvailable);
    }
    int version = sim.cameras[cam].panoramaVersion;
    auto sent = session->panoramaSent.find(cam);
    // Each session remembers the version it was last sent for each camera. Asking again while that
    // version is current gets 304 without a body, and a new version makes the full picture go out
    // once more.
    if (sent != session->panoramaSent.end() && sent->second == version) {
        HttpReply reply;
        reply.status = 304;
        reply.noBody = true;
        return reply;
    }
    session->panoramaSent[cam] = version;
    // Unlike the live picture this is encoded with the lock held, so the session and the stored
    // panorama stay valid throughout.
    HttpReply reply = textReply(sim.panoramaPicture(cam));
    reply.contentType = "image/jpeg";
    return reply;
}

// ---- names and contacts ----

HttpReply Call::nameList(std::string (*body)(const Impl&, bool japanese)) const {
    bool japanese = false, unicode = false;
    if (!keysAllowed(params, {"language", "character_set"})) {
        return failure(kResultBadParameter);
    }
    if (int r = languageOf(params, japanese, unicode)) {
        return failure(r);
    }
    std::string b = body(sim, japanese);
    // The whole body is converted, keys and line ends included, and not just the names in it.
    return textReply(unicode ? utf16be(b) : b);
}

HttpReply Call::externalIOStatus() {
    if (int r = refuseSessionRequest({"imask", "omask", "mmask"})) {
        return failure(r);
    }
    static const char* const kMasks[3] = {"imask", "omask", "mmask"};
    // All three masks are checked before any is applied, so a request with one bad mask changes
    // nothing.
    for (const char* key : kMasks) {
        const std::string* m = params.get(key);
        if (m && m->find_first_not_of("01") != std::string::npos) {
            return failure(kResultBadParameter);
        }
        if (m && m->size() > 8) {
            return failure(kResultOutOfRange);
        }
    }
    for (int g = 0; g < 3; ++g) {
        if (const std::string* m = params.get(kMasks[g])) {
            for (std::size_t k = 0; k < m->size(); ++k) {
                // Each group starts eight entries after the one before, matching notifyContacts.
                // omask=01 clears the mask of output 1 and sets that of output 2 (entry 9);
                // contacts beyond the end of a short mask keep their setting.
                session->masked[static_cast<std::size_t>(g * 8) + k] = (*m)[k] == '1';
            }
        }
    }
    // The masks hold back notices only; this reply lists all contacts, masked ones too.
    return textReply(sim.contactsBody());
}

HttpReply Call::externalIO() {
    if (!keysAllowed(params, {"o"})) {
        return failure(kResultBadParameter);
    }
    const std::string* o = params.get("o");
    if (!o) {
        return textReply(sim.contactsBody());
    }
    if (o->empty() || o->find_first_not_of("-01") != std::string::npos) {
        return failure(kResultBadParameter);
    }
    if (o->size() > 8) {
        return failure(kResultOutOfRange);
    }
    Contacts before = sim.contacts;
    for (std::size_t k = 0; k < o->size(); ++k) {
        // A dash leaves its output as it is: o=1-0 switches output 1 on, keeps output 2, switches
        // output 3 off and does not touch outputs 4 to 8.
        if ((*o)[k] != '-') {
            sim.contacts.outputs[k] = (*o)[k] - '0';
        }
    }
    sim.notifyContacts(before);
    return textReply(sim.contactsBody());
}

HttpReply Call::externalIOConfig() {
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

// ---- one camera's information and settings ----

HttpReply Call::getCameraInfo() {
    int cam = 0;
    // Here camera_id may be left out, which means the current camera; the other commands that use
    // cameraRequest insist on it.
    if (int r = cameraRequest({"camera_id"}, false, cam)) {
        return failure(r);
    }
    return textReply(sim.cameraInfoBody(cam));
}

HttpReply Call::getCameraInfoEx() {
    int cam = 0;
    if (int r = cameraRequest({"camera_id"}, true, cam)) {
        return failure(r);
    }
    const CameraState& c = sim.cameras[cam];
    auto avail = [](bool a) { return std::string(a ? "available" : "none"); };
    std::string b = line("far_fixed_focus", avail(true)) + line("dome_focus", avail(false)) +
                    line("one_shot_focus", avail(true)) + line("shutter_ex", avail(true)) +
                    line("aperture_ex", avail(true)) + line("gain_ex", avail(true)) +
                    line("manual_ex", avail(true)) + line("auto_slow_shutter_ex", avail(false)) +
                    line("night_mode", avail(c.nightModeSupported)) + line("digital_zoom", 4) +
                    line("iris_min", c.irisMin) + line("iris_max", c.irisMax) +
                    line("iris_res", 1) + line("gain_min", c.gainMin) +
                    line("gain_max", c.gainMax) + line("gain_res", 1) +
                    line("digital_zoom_boundary", c.zoomTeleEnd);
    for (int i = 0; i < 15; ++i) {
        b += line("shutter_speed_" + std::to_string(i + 1), kShutterSpeeds[i]);
    }
    b += line("slow_shutter_boundary", 4);
    return textReply(b);
}

HttpReply Call::getPTZSpeedInfo() {
    int cam = 0;
    if (int r = cameraRequest({"camera_id"}, true, cam)) {
        return failure(r);
    }
    const CameraState& c = sim.cameras[cam];
    std::string b;
    // Each of the six speeds is sent as three lines, such as point_p, point_p_min and point_p_max.
    // All share the camera's one speed range, which is also the range setPTZSpeed enforces.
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

HttpReply Call::getPanoramaInfo() {
    int cam = 0;
    if (int r = cameraRequest({"camera_id"}, true, cam)) {
        return failure(r);
    }
    const CameraState& c = sim.cameras[cam];
    if (!c.hasPanorama) {
        return failure(kResultNotAvailable);
    }
    std::tm tm{};
    // One reading of the clock fills both the text and the separate parts, so they cannot disagree
    // when a second passes in between.
    std::string date = utcNow(tm);
    // Camera 3 at version 105 gets the id 3 * 100 + 5 = 305, so ids repeat after a hundred
    // versions. Asking for the image size encodes the panorama if no current copy is stored.
    std::string b =
        line("panorama_id", cam * 100 + c.panoramaVersion % 100) + line("image_width", 480) +
        line("image_height", 160) + line("image_quality", sim.options.jpegQuality) +
        line("image_size", static_cast<int>(sim.panoramaPicture(cam).size())) +
        line("pano_left", c.panLeftEnd) + line("pano_top", c.tiltUpEnd) +
        line("pano_width", c.panRightEnd - c.panLeftEnd) +
        line("pano_height", c.tiltUpEnd - c.tiltDownEnd) + line("date_and_time", date) +
        line("year", tm.tm_year + 1900) + line("month", tm.tm_mon + 1) +
        line("day_of_week", tm.tm_wday) + line("day", tm.tm_mday) + line("hour", tm.tm_hour) +
        line("minute", tm.tm_min) + line("second", tm.tm_sec) + line("time_zone", 0);
    return textReply(b);
}

HttpReply Call::nightMode() {
    int cam = 0;
    if (int r = cameraRequest({"camera_id", "night_mode"}, true, cam)) {
        return failure(r);
    }
    CameraState& c = sim.cameras[cam];
    static const char* const kWords[3] = {"OFF", "ON", "auto"};
    if (const std::string* mode = params.get("night_mode")) {
        // Reading the mode works without a session; only setting it needs one.
        if (!session) {
            return failure(kResultNoSession);
        }
        // The mode may come as a word or as its number: "auto" and "2" both give 2. The number is
        // tried only when no word fits.
        int value = wordIndex(kWords, *mode);
        bool numeric = value < 0;
        if (numeric && (!parseInt(*mode, value) || value < 0 || value > 2)) {
            return failure(kResultOutOfRange);
        }
        if (!c.nightModeSupported) {
            return failure(kResultNotAvailable);
        }
        // When this option is on, a session with another priority gets no error: the mode stays as
        // it was and the reply shows the mode in force.
        if (!sim.options.nightModeNeedsPriorityZero || session->priority == 0) {
            c.nightMode = value;
        }
    } else if (!c.nightModeSupported) {
        return failure(kResultNotAvailable);
    }
    static const char* const kDayNight[4] = {"off", "manual", "auto1", "auto2"};
    return textReply(line("night_mode", kWords[std::clamp(c.nightMode, 0, 2)]) +
                     line("auto_dn", kDayNight[std::clamp(c.dayNight, 0, 3)]));
}

HttpReply Call::irLight() {
    int r = 0, ir = 0, s = 0;
    if ((r = refuseSessionRequest({"ir_id", "s"})) != 0 ||
        (r = intParam(params, "ir_id", 1, 8, ir)) != 0 ||
        (r = intParam(params, "s", 0, 1, s, false)) != 0) {
        return failure(r);
    }
    if (!sim.cameras[ir].present) {
        return failure(kResultNotAvailable);
    }
    // The variable s is 0 both when sent as 0 and when absent, so the parameter itself decides
    // between switching the light and just reading it.
    if (params.get("s")) {
        sim.cameras[ir].irLight = s == 1;
    }
    return textReply(line("status", sim.cameras[ir].irLight ? "ON" : "OFF"));
}

// Reads the iris, shutter and gain of an Exposure setting ("auto" is 0): 0, or the result.
int readExposure(const Params& params, const CameraState& c, int (&v)[3]) {
    const char* keys[3] = {"i", "s", "g"};
    const int low[3] = {c.irisMin, 1, c.gainMin};
    const int high[3] = {c.irisMax, c.shutterMax, c.gainMax};
    for (int k = 0; k < 3; ++k) {
        // The pointer is used without a test, so all three keys must be present; exposure makes
        // sure of that first. It also hands in v filled with zeros, because "auto" skips its entry
        // and leaves it at 0.
        const std::string* text = params.get(keys[k]);
        if (*text == "auto") {
            continue;
        }
        if (!parseInt(*text, v[k])) {
            return kResultBadParameter;
        }
        if (v[k] < low[k] || v[k] > high[k]) {
            return kResultOutOfRange;
        }
    }
    return 0;
}

// Reads the exposure; sets it when the request carries all three of its values.
HttpReply Call::exposure() {
    int cam = 0;
    if (int r = cameraRequest({"camera_id", "i", "s", "g"}, true, cam)) {
        return failure(r);
    }
    CameraState& c = sim.cameras[cam];
    // Repeated keys have already been refused, so a count of three means one each of i, s and g.
    // One or two alone are a bad parameter.
    int given = params.count("i") + params.count("s") + params.count("g");
    if (given != 0 && given != 3) {
        return failure(kResultBadParameter);
    }
    if (given == 3) {
        // The values are collected here and stored after the session and the control right have
        // been checked, so a refused request leaves the exposure unchanged. Bad values are
        // reported ahead of a missing session.
        int v[3] = {0, 0, 0};
        if (int r = readExposure(params, c, v)) {
            return failure(r);
        }
        if (!session) {
            return failure(kResultNoSession);
        }
        if (!hasControl()) {
            return failure(kResultNoControlRight);
        }
        c.iris = v[0];
        c.shutter = v[1];
        c.gain = v[2];
    }
    return textReply(line("iris", exposureWord(c.iris)) + line("shutter", exposureWord(c.shutter)) +
                     line("gain", exposureWord(c.gain)));
}

HttpReply Call::getTotalValue() {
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
    int cam = 0;
    if (int r = cameraArg(true, cam)) {
        return failure(r);
    }
    const CameraState& c = sim.cameras[cam];
    return textReply(line("camera_pd_time", c.cameraPdTime) +
                     line("platform_pd_time", c.platformPdTime) + line("pan_count", c.panCount) +
                     line("tilt_count", c.tiltCount));
}

HttpReply Call::reset(void (*restore)(CameraState&)) {
    int cam = 0;
    if (int r = cameraRequest({"camera_id"}, true, cam)) {
        return failure(r);
    }
    // Each reset is counted, even one that changes nothing. The notice goes out only when the
    // position body differs and the camera is the current one.
    changePosition(cam, 41, [&](CameraState& c) {
        restore(c);
        c.resets++;
    });
    return textReply(line("status", "OK"));
}

// ---- steering ----

// Reads OperateCamera's values (the current camera when it names none): 0, or the result.
int Call::readCameraMove(CameraMove& move) const {
    // Set before the read, because an absent camera_id leaves this value alone.
    move.cam = sim.current;
    int r = 0;
    if ((r = intParam(params, "camera_id", 1, 8, move.cam, false)) != 0 ||
        (r = intParam(params, "pan", -100000, 100000, move.pan, false)) != 0 ||
        (r = intParam(params, "tilt", -100000, 100000, move.tilt, false)) != 0 ||
        (r = intParam(params, "zoom", 0, 100000, move.zoom, false)) != 0 ||
        (r = intParam(params, "focus_value", 0, 100000, move.focusValue, false)) != 0) {
        return r;
    }
    if (const std::string* bl = params.get("back_light")) {
        if (*bl != "on" && *bl != "off") {
            return kResultOutOfRange;
        }
        // Becomes 1 or 0, while the initial -1 continues to mean that the request did not mention
        // the back light.
        move.backLight = *bl == "on";
    }
    if (const std::string* fm = params.get("focus_mode")) {
        if ((move.focusMode = wordIndex(kFocusWords, *fm)) < 0) {
            return kResultOutOfRange;
        }
    }
    return 0;
}

HttpReply Call::operateCamera() {
    int r = 0;
    CameraMove move;
    if ((r = refuseSessionRequest({"camera_id", "pan", "tilt", "zoom", "back_light", "focus_mode",
                                   "focus_value"})) != 0 ||
        (r = readCameraMove(move)) != 0 || (r = refuseSwitching(move.cam)) != 0) {
        return failure(r);
    }
    // The switch comes before the move because notifyMove reports the current camera only; the
    // other way round, the move would go unannounced. Sessions thus get 43 with the old position,
    // then 44, then 41 with the new one.
    sim.switchTo(move.cam);
    changePosition(move.cam, 41, [&](CameraState& c) {
        if (params.get("pan")) {
            // A position beyond the camera's limits is not an error: it is moved to the nearest
            // limit, and the reply shows where the camera ended up.
            c.pan = clampInt(move.pan, c.panLeftLimit, c.panRightLimit);
        }
        if (params.get("tilt")) {
            c.tilt = clampInt(move.tilt, c.tiltDownLimit, c.tiltUpLimit);
        }
        if (params.get("zoom")) {
            c.zoom = clampInt(move.zoom, c.zoomTeleLimit, c.zoomWideLimit);
        }
        if (move.backLight >= 0) {
            c.backLight = move.backLight == 1;
        }
        if (move.focusMode >= 0) {
            c.focusMode = move.focusMode;
        }
        if (params.get("focus_value")) {
            c.focusValue = std::min(move.focusValue, 1000);
        }
    });
    return textReply(sim.positionBody(move.cam));
}

HttpReply Call::operateCameraOnScreen() {
    int r = 0, pan = 0, tilt = 0;
    if ((r = refuseSessionRequest({"pan", "tilt"})) != 0 ||
        (r = intParam(params, "pan", -100, 100, pan)) != 0 ||
        (r = intParam(params, "tilt", -100, 100, tilt)) != 0 ||
        (r = refuseSteering(sim.current)) != 0) {
        return failure(r);
    }
    // The picture spans the zoom value horizontally and three quarters of it vertically.
    changePosition(sim.current, 41, [&](CameraState& c) {
        // pan and tilt are percentages of half the picture. At zoom 400, pan=50 moves 50 * 400 /
        // 200 = 100 and tilt=50 moves 50 * 400 * 3 / 800 = 75. Integer division drops fractions,
        // so a small step at a low zoom value may come to 0.
        c.pan = clampInt(c.pan + pan * c.zoom / 200, c.panLeftLimit, c.panRightLimit);
        c.tilt = clampInt(c.tilt + tilt * c.zoom * 3 / 800, c.tiltDownLimit, c.tiltUpLimit);
    });
    return textReply(sim.positionBody(sim.current));
}

HttpReply Call::operateCameraEx() {
    int r = 0;
    ExOperations ops;
    if ((r = refuseSessionRequest({"p", "z", "f", "m", "s", "w", "r", "b", "e"})) != 0 ||
        (r = readExOperations(params, ops)) != 0 || (r = refuseSteering(sim.current)) != 0) {
        return failure(r);
    }
    // Step moves are announced with notice 42, where absolute moves and resets use 41.
    changePosition(sim.current, 42, [&](CameraState& c) { applyExOperations(ops, c); });
    return textReply(sim.positionBody(sim.current));
}

HttpReply Call::setPTZSpeed() {
    if (int r = refuseSessionRequest({"mode", "p", "t", "z"})) {
        return failure(r);
    }
    const std::string* mode = params.get("mode");
    if (!mode) {
        return failure(kResultBadParameter);
    }
    if (*mode != "point" && *mode != "direction") {
        return failure(kResultOutOfRange);
    }
    // The speeds always belong to the current camera, as the command takes no camera number; its
    // range is needed before the values can be read.
    CameraState& c = sim.cameras[sim.current];
    int r = 0, p = 0, t = 0, z = 0;
    if ((r = intParam(params, "p", c.speedMin, c.speedMax, p, false)) != 0 ||
        (r = intParam(params, "t", c.speedMin, c.speedMax, t, false)) != 0 ||
        (r = intParam(params, "z", c.speedMin, c.speedMax, z, false)) != 0) {
        return failure(r);
    }
    if (!hasControl()) {
        return failure(kResultNoControlRight);
    }
    // One request changes one of two sets of speeds. The direction set is what applyExOperations
    // multiplies its steps by; axes that are not named keep their speed.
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

// ---- the server ----

HttpReply Call::nrLevel() {
    int r = 0, level = 0;
    if (!keysAllowed(params, {"nr_level"})) {
        return failure(kResultBadParameter);
    }
    if ((r = intParam(params, "nr_level", 0, 3, level, false)) != 0) {
        return failure(r);
    }
    // Without the parameter the command just reports the level, which is held once for the whole
    // server and not per camera.
    if (params.get("nr_level")) {
        sim.nrLevel = level;
    }
    return textReply(line("nr_level", sim.nrLevel));
}

HttpReply Call::getSystemInfo() {
    if (!keysAllowed(params, {})) {
        return failure(kResultBadParameter);
    }
    auto up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - sim.started);
    // The total is taken from the session counter and goes on rising as clients come and go,
    // whereas the active number is the count of sessions open now.
    std::string b = line("version", sim.version) + line("applet_downloading", "enabled") +
                    line("download_root", "/") + line("applet_location", "/applet/") +
                    line("client_session_mode", "multi_session") +
                    line("connection_time_limit", 0) +
                    line("number_of_active_clients", static_cast<int>(sim.sessions.size())) +
                    line("number_of_active_camera_servers", 1) +
                    line("total_number_of_clients", static_cast<int>(sim.nextSession - 1)) +
                    line("camera_control_scheduling", "fifo") +
                    line("start_time", std::to_string(up.count()) + " seconds ago") +
                    line("pnhttp_server_status", "running");
    return textReply(b);
}

HttpReply Call::getCameraServerInfo() {
    if (!keysAllowed(params, {})) {
        return failure(kResultBadParameter);
    }
    std::tm tm{};
    std::string date = utcNow(tm);
    int present = 0;
    for (int id = 1; id <= 8; ++id) {
        present += sim.cameras[id].present;
    }
    const SimulatorOptions& o = sim.options;
    // The port is 0 while there is no HTTP server object to ask.
    int port = sim.server ? sim.server->port() : 0;
    std::string b = line("date_and_time", date) + line("vc_host", o.bindAddress) +
                    line("vc_port", port) + line("cc_host", o.bindAddress) + line("cc_port", port) +
                    line("modelNumber", o.modelNumber) + line("firmVersion", sim.version) +
                    line("number_of_available_cameras", present) + line("video_sources", 8) +
                    line("number_of_image_sizes", 3);
    // These are the three sizes readSessionOptions accepts, and number_of_image_sizes above is
    // written as a plain 3, so all three places have to change together.
    const int sizes[3][2] = {{640, 480}, {320, 240}, {160, 120}};
    for (const auto& s : sizes) {
        b += line("image_size", std::to_string(s[0]) + "x" + std::to_string(s[1]));
        b += line("image_quality", o.jpegQuality);
    }
    return textReply(b);
}

HttpReply Call::getProtocolVersion() {
    if (!keysAllowed(params, {})) {
        return failure(kResultBadParameter);
    }
    // The reply is the bare number and a line end, without the key= that the other text replies
    // carry.
    return textReply("1.07\r\n");
}

HttpReply Call::getClientList() {
    if (!keysAllowed(params, {})) {
        return failure(kResultBadParameter);
    }
    std::string b = line("number_of_active_clients", static_cast<int>(sim.sessions.size()));
    for (const auto& entry : sim.sessions) {
        const Session& s = entry.second;
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - s.opened);
        // The version is compared as one whole number, with 11 standing for HTTP 1.1.
        b += line("protocol", s.version >= 11 ? "HTTP/1.1" : "HTTP/1.0");
        b += line("connection_id", s.id);
        b += line("client_address", s.address);
        b += line("elapsed_time", static_cast<int>(secs.count()));
        b += line("frame_rate", s.noVideo ? "0.0" : "30.0");
        b += line("video_input", s.channel > 0 ? s.channel : sim.current);
    }
    return textReply(b);
}

HttpReply Call::getVideoInfo() {
    if (!keysAllowed(params, {})) {
        return failure(kResultBadParameter);
    }
    // A session is optional: without one the answer describes the current camera at the server's
    // default size.
    int cam = session && session->channel > 0 ? session->channel : sim.current;
    int w = session ? session->width : sim.options.defaultImageWidth;
    int h = session ? session->height : sim.options.defaultImageHeight;
    // As in getLiveImage, the camera's own size wins over the session's. The width alone decides
    // here, so width and height have to be set as a pair.
    if (sim.validCameraPresent(cam) && sim.cameras[cam].pictureWidth) {
        w = sim.cameras[cam].pictureWidth;
        h = sim.cameras[cam].pictureHeight;
    }
    return textReply(line("image_width", w) + line("image_height", h) +
                     line("image_quality", sim.options.jpegQuality) +
                     line("compression_type", "JPEG") + line("video_input", cam) +
                     line("frame_rate", 30));
}

// The maintenance port: a camera command in hexadecimal, echoed with the reply prefix.
HttpReply Call::serviceTool() {
    if (!keysAllowed(params, {"Command"}) || params.get("connection_id")) {
        return failure(kResultBadParameter);
    }
    const std::string* c = params.get("Command");
    if (!c || c->size() < 8 || c->size() > 72 || c->compare(0, 6, "FF3030") != 0 ||
        c->compare(c->size() - 2, 2, "EF") != 0 || c->size() % 2 != 0 ||
        c->find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        return failure(kResultBadParameter);
    }
    // The first 6 and last 2 characters are replaced and the middle is echoed: FF30304142EF has 12
    // characters, so 4 are kept and the reply is FE30304142EF. The shortest command, of 8
    // characters, has an empty middle. The reply is hexadecimal text, not the bytes it denotes.
    HttpReply reply = textReply("FE3030" + c->substr(6, c->size() - 8) + "EF");
    reply.contentType = "application/octet-stream";
    return reply;
}

using Handler = HttpReply (Call::*)();

// Every command the server knows, by name.
Handler handlerOf(const std::string& command) {
    // Names are matched exactly, case included. A new command needs a member of Call and an entry
    // here; without the entry dispatch answers 404.
    static const std::map<std::string, Handler, std::less<>> kCommands = {
        {"OpenCameraServer", &Call::openCameraServer},
        {"Priority", &Call::priority},
        {"CloseCameraServer", &Call::closeCameraServer},
        {"GetCameraControl", &Call::getCameraControl},
        {"ReleaseCameraControl", &Call::releaseCameraControl},
        {"SelectCamera", &Call::selectCamera},
        {"VideoMode", &Call::videoMode},
        {"GetNotice", &Call::getNotice},
        {"GetLiveImage", &Call::getLiveImage},
        {"GetPanoramaImage", &Call::getPanoramaImage},
        {"GetCameraList", &Call::getCameraList},
        {"GetPresetList", &Call::getPresetList},
        {"ExternalIOCaption", &Call::externalIOCaption},
        {"ExternalIOStatus", &Call::externalIOStatus},
        {"ExternalIO", &Call::externalIO},
        {"ExternalIOConfig", &Call::externalIOConfig},
        {"GetCameraInfo", &Call::getCameraInfo},
        {"GetCameraInfoEx", &Call::getCameraInfoEx},
        {"GetPTZSpeedInfo", &Call::getPTZSpeedInfo},
        {"GetPanoramaInfo", &Call::getPanoramaInfo},
        {"NightMode", &Call::nightMode},
        {"IrLight", &Call::irLight},
        {"Exposure", &Call::exposure},
        {"GetTotalValue", &Call::getTotalValue},
        {"CameraReset", &Call::cameraReset},
        {"LenzReset", &Call::lenzReset},
        {"PlatformReset", &Call::platformReset},
        {"OperateCamera", &Call::operateCamera},
        {"OperateCameraOnScreen", &Call::operateCameraOnScreen},
        {"OperateCameraEx", &Call::operateCameraEx},
        {"SetPTZSpeed", &Call::setPTZSpeed},
        {"NRLevel", &Call::nrLevel},
        {"GetSystemInfo", &Call::getSystemInfo},
        {"GetCameraServerInfo", &Call::getCameraServerInfo},
        {"GetProtocolVersion", &Call::getProtocolVersion},
        {"GetClientList", &Call::getClientList},
        {"GetVideoInfo", &Call::getVideoInfo},
        {"service-tool", &Call::serviceTool},
    };
    auto it = kCommands.find(command);
    return it == kCommands.end() ? nullptr : it->second;
}

}  // namespace

HttpReply Simulator::Impl::dispatch(const std::string& command, const Params& params,
                                    const HttpRequest& request, HttpExchange& exchange,
                                    Lock& lock) {
    // Done before anything else, so a holder whose time has run out cannot steer once more with
    // the very command that would have ended its turn.
    checkControlExpiry();
    Session* session = nullptr;
    // The session is checked before the command name, so an unknown command with a bad
    // connection_id gets the session error and not 404.
    if (int r = sessionOf(*this, command, params, session)) {
        return failure(r);
    }
    Handler handler = handlerOf(command);
    if (!handler) {
        return httpStatusReply(404, "404 Not Found\r\n");
    }
    Call call(*this, params, request, exchange, lock, session);
    return (call.*handler)();
}

}  // namespace tespview::simulator
