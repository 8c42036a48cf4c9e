// Recording the live pictures: SaveAsAvi, CancelAvi, the end of a recording and its per-picture
// step on the video loop's thread.
#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "control/MethodGlue.h"
#include "imaging/BitmapHeader.h"

namespace tespview {

namespace {
// Slices in which the first recording step waits for the end of SaveAsAvi.
constexpr int32_t kStartSliceMs = 50;
}  // namespace

bool ControlSession::SaveAsAvi(const Text& path, int32_t type, int16_t frameRate, int16_t quality,
                               int32_t seconds) {
    static constexpr const char* kName = "SaveAsAvi";
    reset();
    if (!ready(kName, false))
        return false;
    if ((control_.getMode() & tespvModeNoVideo) != 0) {
        fail(kName, tespvErrorMode);
        return false;
    }
    if (!path || path->empty() || frameRate < 1 || frameRate > 30 || quality < 1 || quality > 99 ||
        type < tespvAviNone || type > tespvAviMpeg4 || seconds < 1 || seconds > 86400) {
        fail(kName, tespvErrorSetting);
        return false;
    }
    if (recording_.load()) {
        fail(kName, tespvErrorCodecBusy);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> g(recorderMutex_);
        recorder_ = std::make_unique<imaging::AviRecorder>(
            *path, type, static_cast<uint32_t>(control_.getAviOption()));
        recordPath_ = *path;
        rateSaved_ = false;
        recording_.store(true);
    }
    optionsChanged();
    if (engine_.getVideoInfo() != 1) {
        // Without a picture format there is no recording: drop the recorder, no event.
        std::lock_guard<std::recursive_mutex> g(recorderMutex_);
        recorder_.reset();
        recording_.store(false);
        return false;
    }
    const std::vector<uint8_t> formatBytes = engine_.streamFormat();
    const std::span<const uint8_t> format(formatBytes);
    const int opened = recorder_->open(format, frameRate, quality * 100);
    if (opened != 0) {
        fail(kName, imaging::openErrorCode(opened));
        finishRecording(imaging::kRecordNotMade);
        return false;
    }
    imaging::BitmapHeader h;
    if (imaging::BitmapHeader::read(format.data(), format.size(), &h)) {
        recorder_->setExpectedSize(h.width, h.height);
    }
    savedFrameRate_.store(control_.getMaxFrameRate());
    rateSaved_ = true;
    control_.setMaxFrameRate(frameRate);
    if (!engine_.fetchingPictures()) {
        if (engine_.StartPicture()) {
            engine_.setVideoStartedByRecorder(true);
        } else {
            // StartPicture has recorded why.
            finishRecording(imaging::kRecordFailed);
            engine_.setVideoStartedByRecorder(false);
            return false;
        }
    }
    recordStartEvent_.signal();
    recordDurationMs_.store(seconds * 1000);
    engine_.postDurationStart(static_cast<uint32_t>(seconds) * 1000u);
    return true;
}

bool ControlSession::CancelAvi() {
    reset();
    if (recording_.load()) {
        engine_.waitForRecordingStep();
        finishRecording(imaging::kRecordCancelled);
    }
    return true;
}

bool ControlSession::isRecording() {
    return recording_.load();
}

void ControlSession::applyRateRestore(int16_t rate) {
    control_.setMaxFrameRate(rate);
}

void ControlSession::finishRecording(int16_t exitCode) {
    // The recording step holds the recorder's lock while it writes a frame, so the recorder is
    // never torn down under one; a second finish finds no recorder and posts nothing.
    std::lock_guard<std::recursive_mutex> g(recorderMutex_);
    engine_.postDurationStop();
    recordDurationMs_.store(0);
    if (rateSaved_) {
        const int16_t rate = savedFrameRate_.exchange(0);
        if (std::this_thread::get_id() == containerThread_) {
            applyRateRestore(rate);
        } else {
            // The control's properties belong to the container's thread: restored with the event.
            pendingRateRestore_.store(rate);
        }
        rateSaved_ = false;
    }
    if (engine_.videoStartedByRecorder()) {
        engine_.StopPicture();
        engine_.setVideoStartedByRecorder(false);
    }
    recordStartEvent_.reset();
    recordStartSeen_.store(false);
    if (recorder_) {
        recorder_->close();
        recorder_.reset();
        recording_.store(false);
        engine_.postAviEnd(exitCode, recordPath_);
    }
}

void ControlSession::recordPicture(const protocol::PictureBuffer& picture) {
    const int32_t duration = recordDurationMs_.load();
    if (duration <= 0 || !recording_.load()) {
        return;
    }
    if (!recordStartSeen_.exchange(true)) {
        // SaveAsAvi signals the start before it sets the duration, so this wait is short; it
        // also ends when the recording finishes meanwhile, which keeps a join of the video
        // loop short too.
        for (int32_t waited = 0; waited < duration && recordDurationMs_.load() > 0;
             waited += kStartSliceMs) {
            if (recordStartEvent_.waitFor(std::min(kStartSliceMs, duration - waited)))
                break;
        }
    }
    std::lock_guard<std::recursive_mutex> g(recorderMutex_);
    if (!recorder_ || recordDurationMs_.load() <= 0) {
        return;
    }
    TespvError_t e = tespvErrorOK;
    const bool expand = (control_.getAviOption() & tespvAviOptionExpand640) != 0;
    if (convert(picture, expand,
                [&](imaging::DibResult& dib) { e = recorder_->recordPicture(dib); }) != 1) {
        return;  // the picture is skipped; the recording goes on
    }
    if (e != tespvErrorOK) {
        fail("AddFrame", e);
        finishRecording(imaging::kRecordFailed);
    }
}

void addRecordMembers(ControlTable& t) {
    using namespace glue;
    using S = ControlSession;
    method(t, 0x2F, "SaveAsAvi", VarType::Bool,
           {text("path"), i32("type", "TespvAviSupport_t"), i16("framerate"), i16("quality"),
            i32("sec")},
           [](S& s, Args& a) {
               return Variant::fromBool(s.SaveAsAvi(a[0].asText(), a[1].asInt32(), a[2].asInt16(),
                                                    a[3].asInt16(), a[4].asInt32()));
           });
    boolMethod(t, 0x30, "CancelAvi", &S::CancelAvi);
}

}  // namespace tespview
