// The control's events as people and scripts read them: a line of words with the local time
// and the control's text for the code, or one JSON object.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "control/CPLCtrlCtrl.h"
#include "platform/Variant.h"

namespace tespview::tool {

// One argument: a number, or a text (nullopt for a null text).
struct EventArg {
    std::string name;
    bool isText = false;
    int64_t number = 0;
    std::optional<std::string> text;
};

struct EventRecord {
    std::chrono::system_clock::time_point time;
    int32_t id = 0;
    std::string name;
    std::vector<EventArg> args;
    std::string text;     // the control's text for the code, in the language of LANG
    std::string details;  // what the arguments say, in words
    // What the control held when the event fired, for the words and the JSON object.
    CameraPosition camera;
    int32_t errorCode = 0;
    std::string errorText;
};

// A 16-bit, 32-bit, unsigned or boolean argument as a number, whatever kind it arrived as;
// texts that hold a number are read too, anything else is 0.
int64_t numberOf(const platform::Variant& v);

// Built while the event fires: the texts read the control's state of that moment.
EventRecord describeEvent(CPLCtrlCtrl& control, int32_t id,
                          std::span<const platform::Variant> args);

// "12:00:01.234 NoticeIO(30, 4, 0) External device input status changed; inputs on: 3; ..."
std::string eventLine(const EventRecord& e);
// {"time": "...", "event": "NoticeIO", "args": {...}, "text": "...", ...} on one line.
std::string eventJson(const EventRecord& e);
// "event NoticeIO(30, 4, 0)", the script host's form.
std::string scriptEventLine(const EventRecord& e);

// The contacts whose bits are set, from 1: "3, 5", or "none".
std::string contactList(int64_t bits);
// Local time with milliseconds: "12:00:01.234", or ISO 8601 with the offset for JSON.
std::string clockTime(std::chrono::system_clock::time_point t);
std::string isoTime(std::chrono::system_clock::time_point t);

}  // namespace tespview::tool
