/*
 * Turns error codes and event ids into readable text for GetErrorString and GetNoticeString. Each
 * call maps the code to a text id, looks that id up in the environment's language with English as
 * the fallback, and fills in the host and port or the raw number where the text takes them.
 * Unlisted codes map to one id for errors and another for events, whose texts are given the
 * number. The result is kept in a member of the control and also returned as a copy.
 */
#include "control/ControlTexts.h"

#include <cstdlib>

#include "control/CPLCtrlCtrl.h"

namespace tespview {

// The first variable that is set and not empty decides alone: with LC_ALL=en_US and LANG=ja_JP the
// answer is English. The environment is read again at each call.
resources::Language callerLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value == nullptr || *value == '\0')
            continue;
        std::string_view v(value);
        return v.substr(0, 2) == "ja" ? resources::Language::Japanese
                                      : resources::Language::English;
    }
    return resources::Language::English;
}

// Ids 303 and 319 must stay in step with GetErrorString, which tests for them to decide what to
// fill in.
int errorTextId(int32_t error) {
    switch (error) {
        case tespvErrorOK:
            return 300;
        case tespvErrorServer:
            return 301;
        case tespvErrorSetting:
            return 302;
        case tespvErrorMode:
            return 325;
        case tespvErrorConnect:
            return 303;
        case tespvErrorNeedAuth:
            return 304;
        case tespvErrorSessionClosed:
            return 305;
        case tespvErrorTooManyClients:
            return 306;
        case tespvErrorNoControlRight:
            return 307;
        case tespvErrorRestrictedHost:
            return 308;
        case tespvErrorServiceTime:
            return 309;
        case tespvErrorLowPriority:
            return 324;
        case tespvErrorInvalidProperty:
            return 310;
        case tespvErrorInvalidHost:
            return 311;
        case tespvErrorInvalidUser:
            return 312;
        case tespvErrorInvalidPasswd:
            return 313;
        case tespvErrorInvalidPriority:
            return 322;
        case tespvErrorInvalidAcceptPort:
            return 314;
        case tespvErrorConflictPriority:
            return 326;
        case tespvErrorFile:
            return 315;
        case tespvErrorDiskFull:
            return 320;
        case tespvErrorOver2GB:
            return 321;
        case tespvErrorCodec:
            return 316;
        case tespvErrorCodecBusy:
            return 317;
        case tespvErrorError:
            return 318;
        default:
            return 319;
    }
}

// Id 412 must stay in step with GetNoticeString, which fills in the event number for that id
// alone.
int noticeTextId(int32_t eventId) {
    switch (eventId) {
        case tespvNoticeSessionOpen:
            return 400;
        case tespvNoticeControlOK:
            return 401;
        case tespvNoticeControlWait:
            return 402;
        case tespvNoticeControlLost:
            return 403;
        case tespvNoticeSessionClose:
            return 404;
        case tespvNoticeSessionAbort:
            return 405;
        case tespvNoticeSessionFail:
            return 413;
        case tespvNoticeCamSelect:
            return 406;
        case tespvNoticeCamChange:
            return 407;
        case tespvNoticePTZBChange:
            return 408;
        case tespvNoticeIOInputChange:
            return 409;
        case tespvNoticeIOMotionDetectChange:
            return 411;
        case tespvNoticeIOOutputChange:
            return 410;
        case tespvNoticeControlReject:
            return 323;  // borrows the error text of a refused control request
        default:
            return 412;
    }
}

std::string formatText(std::string_view format, std::string_view text, int64_t number) {
    // The table's texts are data, so they are never handed to printf as a format.
    std::string out;
    // The format is walked once, so a percent sign inside the inserted text is not expanded again.
    // With text cam and number 80, "%s:%d 100%%" becomes "cam:80 100%". An unknown pair or a lone
    // final percent sign is copied unchanged.
    for (std::size_t i = 0; i < format.size(); i++) {
        if (format[i] == '%' && i + 1 < format.size()) {
            char c = format[i + 1];
            if (c == 's') {
                out += text;
                i++;
                continue;
            }
            if (c == 'd') {
                out += std::to_string(number);
                i++;
                continue;
            }
            if (c == '%') {
                out += '%';
                i++;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

namespace {
std::string lookup(int id) {
    const char* t = resources::loadString(callerLanguage(), id);
    if (t == nullptr)
        t = resources::loadString(resources::Language::English, id);
    // A std::string must not be built from a null pointer, so an id missing in both languages
    // gives an empty text.
    return t != nullptr ? t : "";
}
}  // namespace

std::string CPLCtrlCtrl::GetErrorString(int32_t error) {
    int id = errorTextId(error);
    std::string format = lookup(id);
    // The connect error names the host and port as they are set now, at the time of asking. Texts
    // with other ids skip formatText, so a percent sign in them is shown exactly as stored.
    if (id == 303) {
        errorText_ = formatText(format, host_, port_);
    } else if (id == 319) {
        errorText_ = formatText(format, "", error);
    } else {
        errorText_ = format;
    }
    return errorText_;
}

std::string CPLCtrlCtrl::GetNoticeString(int32_t eventId) {
    int id = noticeTextId(eventId);
    std::string format = lookup(id);
    noticeText_ = id == 412 ? formatText(format, "", eventId) : format;
    return noticeText_;
}

}  // namespace tespview
