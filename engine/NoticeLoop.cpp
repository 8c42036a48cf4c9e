// Notice loop: keeps one notice wait outstanding and applies each notice to the session state.
#include <algorithm>
#include <chrono>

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

void SessionEngine::noticePause(std::chrono::milliseconds ms) {
    std::unique_lock<std::mutex> g(wakeMutex_);
    wakeLoops_.wait_for(g, ms,
                        [this] { return stopFlag_.load() == 1 || stopEvent_.isSignalled(); });
}

void SessionEngine::noticeLoop() {
    using Clock = std::chrono::steady_clock;
    protocol::NoticeRecord record{};
    const NoticeRetry retry = noticeRetry();
    // The pause after the last failed wait, and when the failing waits began; none while the
    // server answers.
    std::chrono::milliseconds pause{0};
    bool failing = false;
    Clock::time_point failingSince{};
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
        const Clock::time_point sent = Clock::now();
        int r = protocol::GetNotice(&context_, &record, timeout);
        if (r < 0) {
            if (stopFlag_.load() == 0) {
                sessionAbort("_NoticeLoop");
            }
            continue;
        }
        if (record.waitBroken) {
            // A reset, a close or a time-out: wait again, but not at once, so that a server
            // that breaks every wait is not flooded; one that never answers is lost.
            if (!failing) {
                failing = true;
                failingSince = sent;
            }
            if (Clock::now() - failingSince >= retry.lostAfter) {
                if (stopFlag_.load() == 0) {
                    sessionAbort("_NoticeLoop");
                }
                continue;
            }
            pause = pause.count() == 0 ? retry.firstPause : std::min(pause * 2, retry.longestPause);
            noticePause(pause);
            continue;
        }
        pause = std::chrono::milliseconds{0};
        failing = false;
        if (r == 0) {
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
        postNotice(code, value);
    }
}

}  // namespace tespview::engine
