// Events in words and as JSON objects.
#include "EventText.h"

#include <ctime>

#include "JsonLine.h"
#include "control/ControlEvents.h"
#include "platform/PropertyExchange.h"

namespace tespview::tool {

using platform::Variant;
using platform::VarType;

namespace {

// Takes one snapshot of an event and renders it in three forms. describeEvent copies the arguments
// and the control's camera and error state into an EventRecord, then derives the texts from that
// record; eventLine, scriptEventLine and eventJson need nothing but the record afterwards. Contact
// states travel as bit masks, which contactNumbers turns into numbers for both the words and the
// JSON. The meaning of the first argument depends on the event, so the switches go by id first.
std::vector<int> contactNumbers(int64_t bits) {
    std::vector<int> on;
    for (int k = 0; k < 16; k++) {
        if ((bits >> k) & 1)
            on.push_back(k + 1);
    }
    return on;
}

// A missing argument reads as 0, and so does a text one, whose number keeps its default. Callers
// can thus ask for a position without checking the count.
int64_t arg(const EventRecord& e, std::size_t k) {
    return k < e.args.size() ? e.args[k].number : 0;
}

const char* ioGroup(int64_t eventId) {
    switch (eventId) {
        case tespvNoticeIOInputChange:
            return "inputs";
        case tespvNoticeIOMotionDetectChange:
            return "motion areas";
        case tespvNoticeIOOutputChange:
            return "outputs";
        default:
            return "contacts";
    }
}

const char* aviEnding(int64_t exitCode) {
    switch (exitCode) {
        case 0:
            return "the duration ran out";
        case 1:
            return "cancelled";
        default:
            return "ended by an error";
    }
}

// The words after the control's text, from the arguments and the control's state.
std::string detailsOf(const EventRecord& e) {
    // The first argument is a notice code for session, camera and NoticeIO21 events, the camera
    // number for a picture and the exit code for a recording.
    const int64_t code = arg(e, 0);
    switch (e.id) {
        case kEventNoticeSession:
            if (code == tespvNoticeControlWait)
                return "about " + std::to_string(arg(e, 1)) + " s to wait";
            // The error fields are filled for every event, whether or not it concerns an error, so
            // they are shown for these two codes alone.
            if (code == tespvNoticeSessionAbort || code == tespvNoticeSessionFail)
                return "reason: " + e.errorText + " (error " + std::to_string(e.errorCode) + ")";
            return {};
        case kEventNoticeCamera:
            if (code != tespvNoticePTZBChange)
                return {};
            return "camera " + std::to_string(e.camera.cameraId) + " at pan " +
                   std::to_string(e.camera.pan) + ", tilt " + std::to_string(e.camera.tilt) +
                   ", zoom " + std::to_string(e.camera.zoom);
        case kEventNoticeIO:
            // The older event: inputs and motion areas together, whichever changed.
            return "inputs on: " + contactList(arg(e, 1)) +
                   "; motion areas on: " + contactList(arg(e, 2));
        case kEventNoticeIO21:
            // One event per group that changed, outputs included.
            return std::string(ioGroup(code)) + " on: " + contactList(arg(e, 1));
        case kEventNoticePicture:
            return "camera " + std::to_string(code) + ", " + std::to_string(arg(e, 1)) + " x " +
                   std::to_string(arg(e, 2));
        case kEventNoticeAviFinished: {
            // The second argument is used only if it is there, is a text and is not null;
            // otherwise the words start empty.
            std::string words = e.args.size() > 1 && e.args[1].text ? *e.args[1].text : "";
            if (code != 0 && code != 1)
                words += "; " + e.errorText + " (error " + std::to_string(e.errorCode) + ")";
            return words;
        }
        default:
            return {};
    }
}

std::string textOf(CPLCtrlCtrl& control, const EventRecord& e) {
    switch (e.id) {
        case kEventNoticeSession:
        case kEventNoticeCamera:
        case kEventNoticeIO:
        case kEventNoticeIO21:
            // For these four events the first argument is a notice code, so the control supplies
            // the text itself. Other events get fixed words here, or an empty text that eventLine
            // leaves out.
            return control.GetNoticeString(static_cast<int32_t>(arg(e, 0)));
        case kEventNoticePicture:
            return "Picture arrived";
        case kEventNoticeAviFinished:
            return std::string("Recording ") + aviEnding(arg(e, 0));
        case kEventNoticeHttpBuffer:
            return "Traffic traced to reply.txt";
        default:
            return {};
    }
}

std::string argumentList(const EventRecord& e) {
    std::string list;
    for (const EventArg& a : e.args) {
        if (!list.empty())
            list += ", ";
        if (!a.isText)
            list += std::to_string(a.number);
        else
            list += a.text ? platform::quoteText(*a.text) : "null";
    }
    return list;
}

}  // namespace

int64_t numberOf(const Variant& v) {
    Variant n;
    // Signed is tried first so that -1 stays -1. A value such as 3000000000 does not fit there and
    // is read as unsigned; the 64-bit result holds both.
    if (v.coerceTo(VarType::Int32, n) == platform::CoerceStatus::Ok)
        return n.asInt32();
    if (v.coerceTo(VarType::UInt32, n) == platform::CoerceStatus::Ok)
        return n.asUInt32();
    return 0;
}

std::string contactList(int64_t bits) {
    std::string list;
    // Bits 20 is binary 10100, so bits 2 and 4 are set and the list reads "3, 5". Bits above the
    // lowest 16 are ignored.
    for (int n : contactNumbers(bits))
        list += (list.empty() ? "" : ", ") + std::to_string(n);
    return list.empty() ? "none" : list;
}

std::string clockTime(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    // The seconds come from the time_t and this keeps just the rest: 1234 ms since the epoch
    // leaves 234.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
    std::tm tm{};
    // localtime_r fills the caller's own tm, so calls on different threads do not share a buffer.
    localtime_r(&seconds, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    // n is the length strftime wrote, 8 for the time of day, so the milliseconds continue right
    // there. They are padded to three digits: 7 becomes ".007".
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count()));
    return text;
}

std::string isoTime(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()) % 1000;
    std::tm tm{};
    localtime_r(&seconds, &tm);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    // Gives a sign and four digits, which fit the 8 bytes; the format below relies on that width
    // to split hours from minutes.
    std::strftime(zone, sizeof zone, "%z", &tm);
    char text[48];
    // "+0200" becomes "+02:00".
    std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms.count()), zone,
                  zone + 3);
    return text;
}

// The order matters: textOf and detailsOf read the record, so its arguments, camera and error
// fields must be filled before they are called.
EventRecord describeEvent(CPLCtrlCtrl& control, int32_t id, std::span<const Variant> args) {
    EventRecord e;
    e.time = std::chrono::system_clock::now();
    e.id = id;
    const platform::MemberInfo* m = controlEventsInfo().find(id);
    // An id the event table does not know still gets a record, named by its number: id 99 becomes
    // "event99".
    e.name = m != nullptr ? m->name : "event" + std::to_string(id);
    for (std::size_t k = 0; k < args.size(); k++) {
        EventArg a;
        // Without a known parameter the position is the name, counted from 0. That keeps the keys
        // of the JSON "args" object distinct.
        a.name = m != nullptr && k < m->params.size() ? m->params[k].name : std::to_string(k);
        a.isText = args[k].type() == VarType::Text;
        if (a.isText)
            a.text = args[k].asText();
        else
            a.number = numberOf(args[k]);
        e.args.push_back(std::move(a));
    }
    e.camera = control.getCurrentCamera();
    e.errorCode = control.getErrorCode();
    // Asked with the code just stored, so the text belongs to the number shown beside it.
    e.errorText = control.GetErrorString(e.errorCode);
    e.text = textOf(control, e);
    e.details = detailsOf(e);
    return e;
}

std::string eventLine(const EventRecord& e) {
    std::string line = clockTime(e.time) + " " + e.name + "(" + argumentList(e) + ")";
    if (!e.text.empty())
        line += " " + e.text;
    if (!e.details.empty())
        line += "; " + e.details;
    return line;
}

std::string scriptEventLine(const EventRecord& e) {
    // Carries no time and none of the control's texts, so the same event with the same arguments
    // gives the same line in any language.
    return "event " + e.name + "(" + argumentList(e) + ")";
}

std::string eventJson(const EventRecord& e) {
    Json j;
    j["time"] = isoTime(e.time);
    j["event"] = e.name;
    // Set to an object at once, so that an event without arguments gives {} and not null.
    Json args = Json::object();
    for (const EventArg& a : e.args) {
        if (!a.isText)
            args[a.name] = a.number;
        else if (a.text)
            args[a.name] = *a.text;
        else
            args[a.name] = nullptr;
    }
    j["args"] = args;
    j["text"] = e.text;
    // The fields added below depend on the event and mirror the cases of detailsOf, but with
    // contacts as number arrays instead of words.
    const int64_t code = arg(e, 0);
    switch (e.id) {
        case kEventNoticeSession:
            if (code == tespvNoticeSessionAbort || code == tespvNoticeSessionFail) {
                j["error"] = e.errorCode;
                j["error_text"] = e.errorText;
            }
            break;
        case kEventNoticeCamera:
            if (code == tespvNoticePTZBChange) {
                j["camera"] = e.camera.cameraId;
                j["pan"] = e.camera.pan;
                j["tilt"] = e.camera.tilt;
                j["zoom"] = e.camera.zoom;
            }
            break;
        case kEventNoticeIO:
            j["inputs_on"] = contactNumbers(arg(e, 1));
            j["motion_on"] = contactNumbers(arg(e, 2));
            break;
        case kEventNoticeIO21:
            // Motion areas get the one-word "motion", the key readContacts uses too; inputs and
            // outputs share their word with the text form.
            j["group"] = code == tespvNoticeIOMotionDetectChange ? "motion" : ioGroup(code);
            j["on"] = contactNumbers(arg(e, 1));
            break;
        case kEventNoticeAviFinished:
            // Fixed short words for scripts, in place of the sentences of aviEnding. Any code but
            // 0 and 1 is an error and brings the error fields with it.
            j["ended"] = code == 0 ? "duration" : code == 1 ? "cancelled" : "error";
            if (code != 0 && code != 1) {
                j["error"] = e.errorCode;
                j["error_text"] = e.errorText;
            }
            break;
        default:
            break;
    }
    return jsonLine(j);
}

}  // namespace tespview::tool
