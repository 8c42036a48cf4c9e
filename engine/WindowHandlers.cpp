// Handlers of the notification window's messages: state changes and events on the container's
// thread.
#include <atomic>

#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "platform/DebugOutput.h"

namespace tespview::engine {

namespace {

// Milliseconds to whole seconds, rounded up.
int32_t secondsUp(int64_t ms) {
    if (ms > 0) {
        // Rounding up keeps a short positive wait from being reported as zero: 1 ms gives 1, 1000
        // gives 1 and 1001 gives 2.
        return static_cast<int32_t>((ms + 999) / 1000);
    }
    // Zero stays zero, and a negative value is cut toward zero, so -1500 gives -1.
    return static_cast<int32_t>(ms / 1000);
}
}  // namespace

void SessionEngine::onNotice(int32_t code, int64_t value) {
    uint32_t tag = generation_.load();
    {
        // One tag is taken per message before any return below, because tags match messages only
        // by posting order. A path that left its tag queued would shift the tag of every later
        // notice.
        std::lock_guard<std::mutex> g(noticeTagMutex_);
        if (!noticeTags_.empty()) {  // else posted by someone else than this engine
            tag = noticeTags_.front();
            noticeTags_.pop_front();
        }
    }
    // Handled ahead of the generation check, so the abort is still reported when a newer session
    // has already taken over.
    if (code == kNoticeAbort) {
        // A restart or open between the abort and this message has ended the aborted
        // session's workers already; the restarted session's loops are left alone.
        if (stopFlag_.load() == 1) {
            endAbortedWorkers();
        }
        events_.NoticeSession(tespvNoticeSessionAbort, 0);
        return;
    }
    // Notices of a session that was closed, or replaced by a newer one, are not reported; an
    // aborted session's notices are, before its abort event.
    if (tag != generation_.load()) {
        return;
    }
    // Stores the starting contact bits without firing an event; later contact notices are compared
    // with them. A value of 0x00020103 unpacks to input 3, output 1 and motion 2.
    if (code == kNoticeContactBaseline) {
        lastInputBits_ = static_cast<uint16_t>(value & 0xFF);
        lastOutputBits_ = static_cast<uint16_t>((value >> 8) & 0xFF);
        lastMotionBits_ = static_cast<uint16_t>((value >> 16) & 0xFFFF);
        return;
    }
    switch (code) {
        case 23:
            sessionPriority_.store(0);
            events_.NoticeSession(tespvNoticeSessionClose, 0);
            break;
        case 31:
            events_.NoticeSession(tespvNoticeControlOK, 0);
            break;
        case 32:
            events_.NoticeSession(tespvNoticeControlLost, 0);
            break;
        case 33:
            events_.NoticeSession(tespvNoticeControlWait, secondsUp(value));
            break;
        case 34:
            events_.NoticeSession(tespvNoticeControlReject, 0);
            break;
        case 41:
        case 42:
            events_.NoticeCamera(tespvNoticePTZBChange, static_cast<int16_t>(value));
            break;
        case 43:
            events_.NoticeCamera(tespvNoticeCamSelect, 0);
            break;
        case 44:
            events_.NoticeCamera(tespvNoticeCamChange, 0);
            break;
        // Same packing as the baseline. Each group that differs is stored before its events fire,
        // since a handler may call back into the engine. If input and motion change together, the
        // input event still carries the previous motion bits, and the motion event then brings the
        // new ones.
        case 52: {
            const uint16_t in = static_cast<uint16_t>(value & 0xFF);
            const uint16_t out = static_cast<uint16_t>((value >> 8) & 0xFF);
            const uint16_t md = static_cast<uint16_t>((value >> 16) & 0xFFFF);
            if (in != lastInputBits_) {
                lastInputBits_ = in;
                events_.NoticeIO(tespvNoticeIOInputChange, static_cast<int16_t>(in),
                                 static_cast<int16_t>(lastMotionBits_));
                events_.NoticeIO21(tespvNoticeIOInputChange, static_cast<int16_t>(in));
            }
            if (out != lastOutputBits_) {
                lastOutputBits_ = out;
                // NoticeIO has no argument for output bits, so an output change goes out through
                // NoticeIO21 alone.
                events_.NoticeIO21(tespvNoticeIOOutputChange, static_cast<int16_t>(out));
            }
            if (md != lastMotionBits_) {
                lastMotionBits_ = md;
                events_.NoticeIO(tespvNoticeIOMotionDetectChange,
                                 static_cast<int16_t>(lastInputBits_),
                                 static_cast<int16_t>(md));
                events_.NoticeIO21(tespvNoticeIOMotionDetectChange, static_cast<int16_t>(md));
            }
            break;
        }
        default:
            break;
    }
}

// Unpacks what the video loop posted: camera and channel in wParam, height and width in lParam. A
// 640x480 picture arrives as lParam 0x028001E0.
void SessionEngine::onPicture(uintptr_t wParam, intptr_t lParam) {
    const int32_t current = currentCamera().cameraId;
    int32_t cam = static_cast<int32_t>(wParam & 0xFFFF);
    if (cam == 0) {
        cam = current;
    }
    const uint32_t channel = static_cast<uint32_t>((wParam >> 16) & 0xFFFF);
    // Drops pictures still queued once the session has stopped. Without a channel, a picture from
    // a camera that is no longer the current one is dropped too.
    if (stopFlag_.load() == 0 && (channel != 0 || cam == current)) {
        const auto height = static_cast<int16_t>(lParam & 0xFFFF);
        const auto width = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
        events_.NoticePicture(cam, width, height);
    }
}

void SessionEngine::onTick() {
    if (fetchPictures_.load() == 1) {
        // The event resets itself and holds one signal at most, so ticks that pass during a slow
        // fetch lead to one further picture, not a burst.
        nextFrameEvent_.signal();
    }
}

void SessionEngine::onAviEnd(int16_t exitCode) {
    std::string path;
    {
        // The path is taken even for exit code -2, which fires no event, so the next recording's
        // end finds its own path. The lock is released before the event because the handler may
        // call back.
        std::lock_guard<std::mutex> g(aviPathMutex_);
        if (!aviPaths_.empty()) {
            path = std::move(aviPaths_.front());
            aviPaths_.pop_front();
        }
    }
    if (exitCode != -2) {
        events_.NoticeAviFinished(exitCode, path);
    }
}

void SessionEngine::onDurationTimer() {
    if (recording_) {
        recording_->finishRecording(0);
    }
}

void SessionEngine::onTrace(uintptr_t wParam) {
    if (wParam == 1) {
        platform::outputDebugString("---------Send--------\n");
    } else if (wParam == 2) {
        platform::outputDebugString("---------Reply--------\n");
    }
    events_.NoticeHttpBuffer();
}

}  // namespace tespview::engine
