// Video loop: one live picture per pacing tick into slot 0, to a recording, and announced.
#include <chrono>
#include <memory>
#include <span>
#include <thread>

#include "engine/Messages.h"
#include "engine/SessionEngine.h"
#include "imaging/JpegProbe.h"
#include "protocol/SessionCommands.h"

namespace tespview::engine {

bool SessionEngine::StartPicture() {
    errorCode_.store(tespvErrorOK);
    if (sessionState_.load() == SessionState::Closed) {
        recordError("StartPicture", tespvErrorSessionClosed);
        return false;
    }
    if ((mode_.load() & 1u) != 0) {
        recordError("StartPicture", tespvErrorMode);
        return false;
    }
    if (fetchPictures_.load() == 1 || videoStartedByRecorder_.load() == 1) {
        return false;
    }
    if (getVideoInfo() != 1) {
        return false;
    }
    fetchPictures_.store(1);
    nextFrameEvent_.signal();
    return true;
}

bool SessionEngine::StopPicture() {
    fetchPictures_.store(0);
    videoStartedByRecorder_.store(0);
    return true;
}

bool SessionEngine::cutShort(int result, const protocol::PictureBuffer& picture) {
    // The fetch leaves the bytes that came, with the declared length, only for a body that
    // stopped short after a good header: the server answered, its picture is just unusable.
    return result == protocol::kResultServer && picture.data != nullptr;
}

std::shared_ptr<const protocol::PictureBuffer> SessionEngine::livePicture() const {
    std::lock_guard<std::mutex> g(pictureMutex_);
    return livePicture_;
}

void SessionEngine::replaceSlot0(std::shared_ptr<const protocol::PictureBuffer> picture) {
    // Swap under the lock, free the old picture outside it (unless a reader still holds it).
    // The lock is taken with bit 31 of mode too: the image methods read slot 0 directly then,
    // so it still needs a guard.
    {
        std::lock_guard<std::mutex> g(pictureMutex_);
        livePicture_.swap(picture);
    }
}

void SessionEngine::releaseSlot0() {
    replaceSlot0(nullptr);
}

void SessionEngine::recordingStep(const protocol::PictureBuffer& picture) {
    frameDoneEvent_.reset();
    if (recording_ && recording_->isRecording()) {
        recording_->recordPicture(picture);
    }
    frameDoneEvent_.signal();
}

void SessionEngine::videoLoop() {
    const uint32_t channel = static_cast<uint16_t>(videoChannel());
    for (;;) {
        if (stopEvent_.isSignalled()) {
            stopFlag_.store(1);
            fetchPictures_.store(0);
            break;
        }
        if (stopFlag_.load() == 1) {
            break;
        }
        if (fetchPictures_.load() == 0) {
            // StartPicture and the stop both signal the event: waiting on it costs nothing
            // while pictures are off, where a 10 ms poll woke every session 100 times a
            // second. The bound keeps the loop looking at its flags regardless.
            nextFrameEvent_.waitFor(1000);
            continue;
        }
        int32_t current = currentCamera().cameraId;
        int32_t cam = current;
        protocol::PictureBuffer picture;
        int r;
        {
            platform::Lock g(videoFetchLock_);
            r = protocol::GetLiveImage(&context_, &picture, protocol::LiveImageForm::Video);
        }
        if (r < 0) {
            // A picture cut short is dropped, and the next tick fetches again (the transport
            // has closed the connection, so on a fresh one). No reply at all means the server
            // is lost.
            const bool cut = cutShort(r, picture);
            protocol::ReleasePicture(&picture);
            if (cut && stopFlag_.load() == 0) {
                nextFrameEvent_.wait();
                continue;
            }
            if (stopFlag_.load() == 0) {
                sessionAbort("GetLiveImage");
            }
            return;  // slot 0 keeps its picture
        }
        if (!picture.data || picture.length <= 0) {
            continue;
        }
        const int32_t pictureChannel = picture.channel;
        // The probe reads the new picture before it is published; slot 0 then owns it.
        imaging::JpegProbe probe;
        {
            protocol::VideoInfo vi = videoInfo();
            probe.width = probe.frameWidth = vi.imageWidth;
            probe.height = probe.frameHeight = vi.imageHeight;
        }
        const int probed = imaging::probeJpeg(
            std::span<const uint8_t>(picture.data.get(), static_cast<std::size_t>(picture.length)),
            &probe);
        auto published = std::make_shared<const protocol::PictureBuffer>(std::move(picture));
        replaceSlot0(published);
        if (pictureChannel != 0) {
            cam = pictureChannel;
        }
        if (probed == 1 && probe.serverSegment) {
            cam = probe.camera;
        }
        if (probed != 1 && imageSizeCheck_.load()) {
            continue;
        }
        recordingStep(*published);
        published.reset();
        current = currentCamera().cameraId;
        if (cam == current) {
            std::lock_guard<std::mutex> g(cameraMutex_);
            videoInfo_.imageWidth = probe.width;
            videoInfo_.imageHeight = probe.height;
        }
        if (probe.width == probe.frameWidth) {
            const uintptr_t w = (static_cast<uint32_t>(cam) & 0xFFFF) | (channel << 16);
            const intptr_t l =
                static_cast<intptr_t>((static_cast<uint32_t>(probe.height) & 0xFFFF) |
                                      ((static_cast<uint32_t>(probe.width) & 0xFFFF) << 16));
            post(MsgPicture, w, l);
        }
        nextFrameEvent_.wait();
    }
    releaseSlot0();
}

}  // namespace tespview::engine
