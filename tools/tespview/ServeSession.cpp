// The web viewer's control side. Everything here runs on the control's thread.
#include "ServeSession.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <string_view>

#include "BmpFile.h"
#include "PictureFile.h"
#include "control/ControlEvents.h"
#include "control/ControlSession.h"
#include "platform/Dispatch.h"

namespace tespview::tool::serve {

using platform::DispStatus;
using platform::InvokeKind;
using platform::MemberInfo;
using platform::MemberKind;
using platform::Variant;
using platform::VarType;

namespace {

// Pictures larger than this are not handed to the viewers.
constexpr int32_t kMaxPicture = 16 << 20;

// Why the page may not set a property, or null when it may: it would name a directory or
// have files written, or send the session, with the credentials the server was started with,
// to a server of the page's choosing.
const char* refusedProperty(const std::string& name) {
    // setProperty passes the member's own name from the dispatch table, so the spelling used in
    // the request does not matter here.
    for (const char* n : {"jpegSaveDir", "jpegSave", "debugFlag", "storeHttpStr"}) {
        if (strcasecmp(name.c_str(), n) == 0)
            return "it names files";
    }
    for (const char* n : {"host", "port", "user", "passwd", "enableAuth", "proxyHost", "proxyPort",
                          "enableProxy"}) {
        if (strcasecmp(name.c_str(), n) == 0)
            return "the camera and its credentials are the command line's";
    }
    return nullptr;
}

// Why a method is not served to the page, or null when it is.
const char* refusedMethod(const MemberInfo& m) {
    // The result type is tested first, then every parameter, in or out: one picture or buffer
    // anywhere refuses the whole method.
    if (m.type == VarType::Picture)
        return "picture objects are not served: use /snapshot.jpg or /snapshot.bmp";
    for (const auto& p : m.params) {
        if (p.type == VarType::Bytes)
            return "buffer arguments are not taken from the page: use /snapshot.jpg or "
                   "/snapshot.bmp";
        if (p.type == VarType::Picture)
            return "picture objects are not served: use /snapshot.jpg or /snapshot.bmp";
    }
    if (strcasecmp(m.name.c_str(), "SaveAsAvi") == 0)
        return "recordings are started with POST /api/record";
    return nullptr;
}

int httpStatusOf(DispStatus s) {
    switch (s) {
        case DispStatus::UnknownName:
        case DispStatus::MemberNotFound:
            return 404;
        case DispStatus::SetNotSupported:
            return 405;
        default:
            return 400;
    }
}

const char* phaseName(int phase) {
    // Indexed by the Phase value without a range check, so a phase added or moved in the enum
    // needs the same change here.
    static const char* const kNames[] = {"open", "opening", "reconnecting", "closed", "stopping"};
    return kNames[phase];
}

// The member of that name and kind, or null.
const MemberInfo* findMember(CPLCtrlCtrl& c, const std::string& name, MemberKind kind) {
    const auto id = c.idOfName(name);
    const MemberInfo* m = id ? CPLCtrlCtrl::dispatchInfo().find(*id) : nullptr;
    // The kind is checked after the lookup, so a method's name asked for as a property gives null
    // and setProperty answers 404.
    return m != nullptr && m->kind == kind ? m : nullptr;
}

// A property's value for the page. A secret is never sent: the page only learns whether one
// is set.
Json shownValue(const MemberInfo& m, const Variant& v) {
    if (m.secret)
        return v.isNullText() ? Json(nullptr) : Json("<hidden>");
    return toJson(v);
}

bool isSessionEnd(int32_t code) {
    return code == tespvNoticeSessionClose || code == tespvNoticeSessionAbort ||
           code == tespvNoticeSessionFail;
}

}  // namespace

Reply Reply::json(const Json& j, int status) {
    return Reply{status, jsonLine(j), "application/json"};
}

Reply Reply::error(int status, const std::string& message) {
    return json(Json{{"error", message}}, status);
}

// Forwards the control's events to the keeper. It holds a plain reference, so the connection must
// not outlive the keeper; the keeper's destructor disconnects for that reason.
class SessionKeeper::Sink : public platform::EventSink {
  public:
    explicit Sink(SessionKeeper& keeper) : keeper_(keeper) {}
    void onEvent(platform::DispId id, std::span<const Variant> args) override {
        keeper_.onEvent(id, args);
    }

  private:
    SessionKeeper& keeper_;
};

SessionKeeper::SessionKeeper(ViewerHost& host, PictureHub& pictures, EventHub& events,
                             std::string recordDir)
    : host_(host), pictures_(pictures), events_(events), recordDir_(std::move(recordDir)) {}

SessionKeeper::~SessionKeeper() {
    if (cookie_ != 0)
        host_.control().events().disconnect(cookie_);
}

// Takes the session as already open: the phase goes straight to Open and tick() starts the
// pictures at once. The sink is connected first, so that events raised by StartPicture reach it.
void SessionKeeper::attach() {
    sink_ = std::make_shared<Sink>(*this);
    cookie_ = host_.control().events().connect(sink_);
    phase_ = Phase::Open;
    startPictures_ = true;
    tick();
    publishState();
}

// After this, tick() finds no phase to act on and onSession ignores session ends, so shutting down
// does not set off a reopening. The session itself is not closed here.
void SessionKeeper::stop() {
    phase_ = Phase::Stopped;
}

// Does the timed work and has to be called again and again. Event handlers only set the phase,
// startPictures_ or retryAt_; starting pictures and reopening happen here, outside the handler of
// the event that asked for them.
void SessionKeeper::tick() {
    const auto now = Clock::now();
    if (phase_ == Phase::Open && startPictures_) {
        // Cleared before the attempt, so a failing StartPicture is reported once and not repeated
        // on each tick. The next opening sets it again.
        startPictures_ = false;
        if (!session().StartPicture()) {
            lastError_ = errorJson(host_.control().getErrorCode());
            publishState();
        }
    } else if (phase_ == Phase::Waiting && now >= retryAt_) {
        reopen();
    } else if (phase_ == Phase::Opening && now - openingSince_ > std::chrono::seconds(60)) {
        // An open that never reports back is given up and tried again.
        scheduleReopen();
    }
}

void SessionKeeper::reopen() {
    // A successful open resets the backoff in onSession but not this count.
    attempts_++;
    // Whatever is left of the old session goes first; that close is no loss to report.
    ownClose_ = true;
    session().CloseSession();
    ownClose_ = false;
    // Set before OpenSession, so that a notice raised inside that call can move the phase on
    // without it being put back afterwards.
    phase_ = Phase::Opening;
    openingSince_ = Clock::now();
    if (!session().OpenSession()) {
        lastError_ = errorJson(host_.control().getErrorCode());
        scheduleReopen();
        return;
    }
    publishState();
}

void SessionKeeper::scheduleReopen() {
    phase_ = Phase::Waiting;
    // The current wait is used before it is doubled, so after a successful open the first retry
    // comes after kFirstRetry, and each further one after twice the wait before it, up to
    // kLongestRetry.
    retryAt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, kLongestRetry);
    waitSeconds_ = 0;
    publishState();
}

Json SessionKeeper::errorJson(TespvError_t code) {
    if (code == tespvErrorOK)
        return nullptr;
    return Json{{"code", static_cast<int>(code)}, {"text", host_.control().GetErrorString(code)}};
}

// Moves the phase according to a session notice and publishes the new state. onEvent calls it
// after publishing the notice itself, so viewers get the notice before the state it leads to.
void SessionKeeper::onSession(int32_t code, int32_t info) {
    if (code == tespvNoticeSessionOpen) {
        phase_ = Phase::Open;
        backoff_ = kFirstRetry;
        startPictures_ = true;
        lastError_ = nullptr;
    } else if (isSessionEnd(code)) {
        // An end is passed over when reopen() caused it, when the keeper is stopped, or when a
        // retry is already set. Without the last test, a second end notice for the same loss would
        // double the backoff again and push the retry back.
        if (ownClose_ || phase_ == Phase::Stopped || phase_ == Phase::Waiting)
            return;
        const TespvError_t e = host_.control().getErrorCode();
        // An end can come with no error set; the notice's own text is then kept as the reason,
        // with code 0.
        lastError_ = e != tespvErrorOK
                         ? errorJson(e)
                         : Json{{"code", 0}, {"text", host_.control().GetNoticeString(code)}};
        // callMethod set this phase before it closed the session, so the state is published but no
        // retry is scheduled.
        if (phase_ == Phase::ClosedByPage) {
            publishState();
            return;
        }
        scheduleReopen();
        return;
    } else if (code == tespvNoticeControlWait) {
        // info is kept as the countdown for this notice alone; the other notices that reach the
        // last branch set it back to 0.
        waitSeconds_ = info;
    } else {
        waitSeconds_ = 0;
    }
    publishState();
}

// Publishes the event as JSON first and acts on it afterwards: fetching the picture, moving the
// session phase or ending the recording.
void SessionKeeper::onEvent(int32_t id, std::span<const Variant> args) {
    const MemberInfo* m = controlEventsInfo().find(id);
    Json j;
    // An id that the event table lacks is still published, named for example "event99".
    j["event"] = m != nullptr ? m->name : "event" + std::to_string(id);
    Json list = Json::array();
    for (const Variant& a : args)
        list.push_back(toJson(a));
    j["args"] = list;
    CPLCtrlCtrl& c = host_.control();
    // The first argument serves as the code for every event; without arguments it counts as 0.
    const int32_t code = args.empty() ? 0 : static_cast<int32_t>(integerOf(args[0]));
    switch (id) {
        case kEventNoticeSession: {
            // Read before anything else can reset it.
            const TespvError_t e = c.getErrorCode();
            std::string text = c.GetNoticeString(code);
            // The error's text is added only for an abort or a failure, and only when a code is
            // set, giving "notice: error".
            if ((code == tespvNoticeSessionAbort || code == tespvNoticeSessionFail) &&
                e != tespvErrorOK)
                text += ": " + c.GetErrorString(e);
            j["text"] = text;
            break;
        }
        case kEventNoticeCamera:
        case kEventNoticeIO:
        case kEventNoticeIO21:
            j["text"] = c.GetNoticeString(code);
            break;
        case kEventNoticeAviFinished:
            if (code < 0)
                j["text"] = c.GetErrorString(c.getErrorCode());
            break;
        default:
            break;
    }
    events_.publish(jsonLine(j));
    if (id == kEventNoticePicture) {
        fetchPicture();
    } else if (id == kEventNoticeSession) {
        onSession(code, args.size() > 1 ? static_cast<int32_t>(integerOf(args[1])) : 0);
    } else if (id == kEventNoticeAviFinished && recording_) {
        // Filled in before reset(), which destroys the entry that the file name is copied from.
        lastRecording_ = Json{{"file", recording_->file}, {"exitCode", code}};
        recording_.reset();
        publishState();
    }
}

void SessionKeeper::fetchPicture() {
    const std::vector<uint8_t> jpeg = takePicture(session(), PictureKind::Jpeg, kMaxPicture);
    // Nothing is published for an empty result, so viewers keep the last picture instead of
    // getting an empty one.
    if (!jpeg.empty())
        pictures_.publish(std::string(jpeg.begin(), jpeg.end()));
}

std::string SessionKeeper::bitmapFile() {
    // The limit here is four times that of a JPEG: 16777216 * 4 = 67108864, which still fits the
    // int32_t it is computed in.
    const std::vector<uint8_t> packed = takePicture(session(), PictureKind::Bmp, kMaxPicture * 4);
    std::vector<uint8_t> file;
    // The caller gets the same empty string whether no picture could be taken or its bytes could
    // not be made into a file.
    if (packed.empty() || !bmpFileBytes(packed, file))
        return {};
    return std::string(file.begin(), file.end());
}

void SessionKeeper::publishState() {
    // The state travels through the same list as the control's events, so viewers receive both in
    // one order.
    events_.publish(jsonLine(Json{{"event", "ServeState"}, {"state", state()}}));
}

Json SessionKeeper::state() const {
    CPLCtrlCtrl& c = host_.control();
    const TespvSessionStat_t status = c.getSessionStatus();
    Json j;
    j["session"] = phaseName(static_cast<int>(phase_));
    j["sessionStatus"] = static_cast<int>(status);
    // Every status but these two reads as "none", a closed session included.
    j["control"] = status == tespvSessionControlOK     ? "held"
                   : status == tespvSessionControlWait ? "waiting"
                                                       : "none";
    j["waitSeconds"] = waitSeconds_;
    if (phase_ == Phase::Waiting) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - Clock::now());
        // retryAt_ may already have passed while the next tick() is still to come, so the
        // remainder is cut off at 0.
        j["retryInMs"] = std::max<int64_t>(0, left.count());
    } else {
        j["retryInMs"] = nullptr;
    }
    j["attempts"] = attempts_;
    j["lastError"] = lastError_;
    j["recording"] = recordingJson();
    return j;
}

Reply SessionKeeper::properties() {
    CPLCtrlCtrl& c = host_.control();
    Json j = Json::object();
    for (const MemberInfo& m : CPLCtrlCtrl::dispatchInfo().members()) {
        if (m.kind != MemberKind::Property)
            continue;
        Variant v;
        // A property that cannot be read is left out, so that one failure does not cost the page
        // the whole list.
        if (c.invoke(m.id, InvokeKind::PropertyGet, {}, &v) != DispStatus::Ok)
            continue;
        j[m.name] = shownValue(m, v);
    }
    return Reply::json(j);
}

// The name, the refusal list, the body and the value's type are checked in turn, and the control
// is not changed until all have passed.
Reply SessionKeeper::setProperty(const std::string& name, const std::string& body) {
    CPLCtrlCtrl& c = host_.control();
    const MemberInfo* m = findMember(c, name, MemberKind::Property);
    if (m == nullptr)
        return Reply::error(404, "no property \"" + name + "\"");
    if (const char* why = refusedProperty(m->name))
        return Reply::error(403, m->name + " is not set from the page: " + why);
    const Json value = parse(body);
    if (value.is_discarded())
        return Reply::error(400, "the body is no JSON value");
    Variant arg;
    std::string why;
    if (!fromJson(value, arg, why))
        return Reply::error(400, m->name + ": " + why);
    const DispStatus s = c.invoke(m->id, InvokeKind::PropertyPut, std::vector{arg}, nullptr);
    if (s != DispStatus::Ok)
        return Reply::error(httpStatusOf(s), m->name + ": " + platform::dispStatusText(s));
    // Read back after the put, so the answer shows what the control now holds and not what the
    // page sent. A secret is masked here too.
    Variant now;
    c.invoke(m->id, InvokeKind::PropertyGet, {}, &now);
    return Reply::json(Json{{"name", m->name}, {"value", shownValue(*m, now)}});
}

// Calls a method by name and answers with its result, its out values and the control's error. Once
// the dispatch succeeds, an error from the method itself comes back in errorCode of an ordinary
// answer, so the page must look there.
Reply SessionKeeper::callMethod(const std::string& name, const std::string& body) {
    CPLCtrlCtrl& c = host_.control();
    const MemberInfo* m = findMember(c, name, MemberKind::Method);
    if (m == nullptr)
        return Reply::error(404, "no method \"" + name + "\"");
    if (const char* why = refusedMethod(*m))
        return Reply::error(403, m->name + ": " + why);
    // An empty body stands for an empty argument list, so methods without in-arguments need no
    // body.
    const Json given = body.empty() ? Json::array() : parse(body);
    if (given.is_discarded() || !given.is_array())
        return Reply::error(400, "the body must be a JSON array of arguments");
    const std::size_t total = m->params.size();
    const std::size_t ins = static_cast<std::size_t>(
        std::count_if(m->params.begin(), m->params.end(), [](const auto& p) { return !p.out; }));
    // The page passes the in-arguments alone, or every argument with anything at the outs.
    const bool all = given.size() == total;
    // For three parameters of which one is out, ins is 2: two values or three are accepted, and
    // one or four are refused.
    if (!all && given.size() != ins) {
        return Reply::error(
            400, m->name + " takes " + std::to_string(ins) + " argument" + (ins == 1 ? "" : "s"));
    }
    // Sized once and never grown, because args holds pointers to its elements and a reallocation
    // would leave them dangling.
    std::vector<Variant> outs(total);
    std::vector<Variant> args;
    std::size_t next = 0;
    for (std::size_t i = 0; i < total; i++) {
        if (m->params[i].out) {
            args.push_back(Variant::byRef(&outs[i]));
            // Steps over the page's placeholder when there is one. For in, out, in with two
            // values, the last parameter reads given[1]; with three values, next goes from 1 to 2
            // here and it reads given[2].
            next += all ? 1 : 0;
            continue;
        }
        Variant v;
        std::string why;
        if (!fromJson(given[next++], v, why))
            return Reply::error(400, m->name + "." + m->params[i].name + ": " + why);
        args.push_back(std::move(v));
    }
    const bool opens = strcasecmp(m->name.c_str(), "OpenSession") == 0;
    // A close changes the phase before the call, the other two after it. The end notice can arrive
    // during the invoke, and onSession must then find ClosedByPage, or it would schedule a
    // reopening.
    const bool closes = strcasecmp(m->name.c_str(), "CloseSession") == 0;
    const bool restarts = strcasecmp(m->name.c_str(), "RestartSession") == 0;
    // The page's own close is no loss: the session then stays closed until the page opens it.
    if (closes && phase_ != Phase::Stopped)
        phase_ = Phase::ClosedByPage;
    Variant result;
    unsigned argError = 0;
    const DispStatus s = c.invoke(m->id, InvokeKind::Method, args, &result, &argError);
    if (s != DispStatus::Ok) {
        std::string where;
        if (s == DispStatus::TypeMismatch || s == DispStatus::Overflow)
            where = " (" + m->params[std::min<std::size_t>(argError, total - 1)].name + ")";
        return Reply::error(httpStatusOf(s), m->name + ": " + platform::dispStatusText(s) + where);
    }
    // Read right after the call and before GetErrorString, so that the code belongs to this
    // method.
    const TespvError_t e = c.getErrorCode();
    Json out = Json::array();
    // The out values are returned alone and in parameter order, so their index in this list is not
    // their index among the parameters.
    for (std::size_t i = 0; i < total; i++) {
        if (m->params[i].out)
            out.push_back(toJson(outs[i]));
    }
    Json answer{{"result", toJson(result)},
                {"out", out},
                {"errorCode", static_cast<int>(e)},
                {"errorText", c.GetErrorString(e)}};
    // Opening is entered only while the status is still closed, so a session that is already up is
    // not put back to it. From then on tick() allows the attempt 60 seconds before it schedules a
    // retry.
    if (opens && phase_ != Phase::Stopped && c.getSessionStatus() == tespvSessionClose) {
        phase_ = Phase::Opening;
        openingSince_ = Clock::now();
        publishState();
    } else if (restarts && phase_ != Phase::Stopped && c.getSessionStatus() != tespvSessionClose) {
        phase_ = Phase::Open;
        backoff_ = kFirstRetry;
        // Pictures are asked for again after a restart, but by the next tick() and not within this
        // request.
        startPictures_ = true;
        publishState();
    } else if (closes) {
        publishState();
    }
    return Reply::json(answer);
}

bool SessionKeeper::isRecordingName(const std::string& name) {
    // tespview-YYYYMMDD-HHMMSS[-N].avi, N of one to four digits.
    std::string_view rest = name;
    // take and digits both eat from the front of rest, so the checks below must run in the order
    // of the name's parts. A word that does not match leaves rest as it was.
    auto take = [&](std::string_view word) {
        if (rest.substr(0, word.size()) != word)
            return false;
        rest.remove_prefix(word.size());
        return true;
    };
    auto digits = [&](std::size_t least, std::size_t most) {
        // Stops after the highest allowed number of digits and leaves the others in rest: a date
        // of nine digits leaves one behind, and the take("-") that follows fails on it.
        std::size_t n = 0;
        while (n < rest.size() && n < most && rest[n] >= '0' && rest[n] <= '9')
            n++;
        rest.remove_prefix(n);
        return n >= least;
    };
    if (!take("tespview-") || !digits(8, 8) || !take("-") || !digits(6, 6))
        return false;
    // Without a second "-" the number is simply absent. "-12.avi" passes, while "-12345.avi"
    // leaves "5.avi" and fails the last comparison.
    if (take("-") && !digits(1, 4))
        return false;
    // The whole remainder is compared, so anything after the extension, such as a further path
    // part, is refused.
    return rest == ".avi";
}

Reply SessionKeeper::startRecording(const std::string& body) {
    if (recording_)
        return Reply::error(409, "a recording is running: " + recording_->file);
    const Json j = body.empty() ? Json::object() : parse(body);
    if (j.is_discarded() || !j.is_object())
        return Reply::error(400, "the body must be a JSON object");
    // False means that the key is there but is not a whole number in range; a missing key takes
    // the fallback. 10.0 is refused as well, since the parser stores it as a float.
    auto whole = [&](const char* key, int64_t low, int64_t high, int64_t fallback, int64_t& out) {
        if (!j.contains(key)) {
            out = fallback;
            return true;
        }
        const Json& v = j[key];
        // An unsigned value of 2^63 or more turns negative in the conversion and so falls below
        // low, which is at least 1 in both uses.
        if (!v.is_number_integer() || v.get<int64_t>() < low || v.get<int64_t>() > high)
            return false;
        out = v.get<int64_t>();
        return true;
    };
    int64_t seconds = 0, rate = 0;
    if (!whole("seconds", 1, 86400, 60, seconds))
        return Reply::error(400, "seconds wants 1 to 86400");
    if (!whole("rate", 1, 30, 10, rate))
        return Reply::error(400, "rate wants 1 to 30");
    // The conditional yields a temporary, which this const reference keeps alive until the
    // function ends.
    const Json& typeGiven = j.contains("type") ? j["type"] : Json("mpeg4");
    const std::string type = typeGiven.is_string() ? typeGiven.get<std::string>() : "";
    int32_t kind = 0;
    if (type == "none") {
        kind = tespvAviNone;
    } else if (type == "mpeg4") {
        kind = tespvAviMpeg4;
    } else if (type == "indeo") {
        kind = tespvAviIndeo;
    } else {
        return Reply::error(400, "type wants none, mpeg4 or indeo");
    }
    // The server names the file: nothing the page sends reaches the path.
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string file;
    // The first try has no number, and later ones run from -2 to -999, which stays within the four
    // digits isRecordingName accepts. The numbers matter when two recordings start within the same
    // second.
    for (int n = 1; n < 1000; n++) {
        const std::string candidate =
            std::string("tespview-") + stamp + (n == 1 ? "" : '-' + std::to_string(n)) + ".avi";
        struct stat st {};
        // A failing stat() is taken to mean that the name is free.
        if (::stat((recordDir_ + "/" + candidate).c_str(), &st) != 0) {
            file = candidate;
            break;
        }
    }
    if (file.empty())
        return Reply::error(409, "no free recording name");
    CPLCtrlCtrl& c = host_.control();
    // The narrowing casts lose nothing: rate is at most 30 and seconds at most 86400, both checked
    // above.
    if (!session().SaveAsAvi(recordDir_ + "/" + file, kind, static_cast<int16_t>(rate), 75,
                             static_cast<int32_t>(seconds))) {
        const TespvError_t e = c.getErrorCode();
        return Reply::json(Json{{"error", "the recording did not start"},
                                {"errorCode", static_cast<int>(e)},
                                {"errorText", c.GetErrorString(e)}},
                           409);
    }
    // Set only once SaveAsAvi has succeeded. While it is set, a further start gets 409; the
    // finished event in onEvent clears it.
    recording_ = Recording{file, static_cast<int32_t>(seconds), Clock::now()};
    publishState();
    return Reply::json(recordingJson());
}

Reply SessionKeeper::stopRecording() {
    if (!recording_)
        return Reply::error(409, "no recording is running");
    // recording_ is not cleared here but when the finished event arrives, so the answer may still
    // say that a recording is running.
    session().CancelAvi();
    return Reply::json(recordingJson());
}

Json SessionKeeper::recordingJson() const {
    // The last recording is sent in both cases, so its exit code stays visible while a new one
    // runs.
    if (!recording_)
        return Json{{"recording", false}, {"last", lastRecording_}};
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - recording_->started);
    return Json{{"recording", true},
                {"file", recording_->file},
                {"seconds", recording_->seconds},
                {"elapsedMs", elapsed.count()},
                {"last", lastRecording_}};
}

}  // namespace tespview::tool::serve
