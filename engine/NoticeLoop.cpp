// Notice loop: keeps one notice wait outstanding and applies each notice to the session state.
#include <algorithm>

#include "engine/ContactBits.h"
#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "protocol/SessionCommands.h"

namespace tespview::engine {

namespace {
bool samePosition(const protocol::CameraInfo& a, const protocol::CameraInfo& b) {
    return a.pan == b.pan && a.tilt == b.tilt && a.zoom == b.zoom && a.backLight == b.backLight &&
           a.focusMode == b.focusMode && a.focusValue == b.focusValue;
}

void copyPosition(protocol::CameraInfo& to, const protocol::CameraInfo& from) {
    to.pan = from.pan;
    to.tilt = from.tilt;
    to.zoom = from.zoom;
    to.backLight = from.backLight;
    to.focusMode = from.focusMode;
    to.focusValue = from.focusValue;
}
}  // namespace

void SessionEngine::noticeLoop() {
    protocol::NoticeRecord record{};
    for (;;) {
        if (stopEvent_.isSignalled()) {
            stopFlag_.store(1);
            fetchPictures_.store(0);
            return;
        }
        if (stopFlag_.load() == 1) {
            return;
        }
        int16_t timeout;
        {
            std::lock_guard<std::mutex> g(settingsMutex_);
            timeout = settings_.recvTimeout;
        }
        int r = protocol::GetNotice(&context_, &record, timeout);
        if (r == 0) {
            continue;
        }
        if (r < 0) {
            if (stopFlag_.load() == 0) {
                sessionAbort("_NoticeLoop");
            }
            continue;
        }
        applyNotice(r, record);
    }
}

void SessionEngine::applyNotice(int32_t code, const protocol::NoticeRecord& record) {
    intptr_t value = 0;
    bool postIt = true;
    switch (code) {
        case 21:
        case 22: {
            std::lock_guard<std::mutex> g(cameraMutex_);
            currentCamera_.powerOn = code == 21 ? 1 : 0;
            break;
        }
        case 23:
            sessionState_.store(SessionState::Closed);
            hasControl_.store(0);
            break;
        case 31:
            sessionState_.store(SessionState::ControlGranted);
            hasControl_.store(1);
            break;
        case 33:
            sessionState_.store(SessionState::ControlWaiting);
            hasControl_.store(0);
            value = record.waitTime;
            break;
        case 32:
        case 34: {
            SessionState cur = sessionState_.load();
            while (cur != SessionState::Closed &&
                   !sessionState_.compare_exchange_weak(cur, SessionState::Open)) {
            }
            hasControl_.store(0);
            break;
        }
        case 41:
        case 42: {
            std::lock_guard<std::mutex> g(cameraMutex_);
            if (samePosition(currentCamera_, record.camera)) {
                postIt = false;
            } else {
                copyPosition(currentCamera_, record.camera);
            }
            value = code == 42 ? 1 : 0;
            break;
        }
        case 44: {
            std::lock_guard<std::mutex> g(cameraMutex_);
            currentCamera_ = record.camera;
            break;
        }
        case 52: {
            std::lock_guard<std::mutex> g(cameraMutex_);
            mergeContacts(contactTable_, record.contacts);
            value = static_cast<intptr_t>(contactBits(contactTable_));
            break;
        }
        default:
            break;
    }
    // A close or abort that raced with this notice wins: every stop sets stopFlag before it
    // sets the state, so checking afterwards cannot leave a closed session looking open.
    if (stopFlag_.load() == 1) {
        sessionState_.store(SessionState::Closed);
        hasControl_.store(0);
    }
    if (postIt) {
        post(MsgNotice, static_cast<uintptr_t>(code), value);
    }
}

}  // namespace tespview::engine
