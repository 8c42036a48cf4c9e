// Recorder of packed bitmaps into an AVI file: uncompressed, MPEG-4 version 2 or Motion JPEG.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/FrameRecorder.h"
#include "platform/Clock.h"
#include "tespview/types.h"

namespace tespview::platform {
class DeviceBitmap;
class Font;
}  // namespace tespview::platform

namespace tespview::imaging {

// Exit codes of a recording, as NoticeAviFinished reports them.
enum RecordExit : int32_t {
    kRecordDone = 0,       // the duration ran out
    kRecordCancelled = 1,  // CancelAvi, or the session closed or restarted
    kRecordFailed = -1,    // ended by an error while recording
    kRecordNotMade = -2,   // the file or stream was not made; no event
};

// Free space at or below which no frame is written.
inline constexpr int64_t kMinFreeBytes = 104857600;
// The size an AVI file must stay below.
inline constexpr int64_t kAviSizeLimit = 2147483647;
// One largest frame (768 x 576 x 3), the margin of the safe 2 GB check.
inline constexpr int64_t kLargestFrameBytes = 1327104;
// The stream's name in the file.
inline constexpr const char* kStreamName = "Pellion Tessaline";

// True when a file of bytesWritten bytes with framesSpanned frame periods (each costing a
// chunk header and an index entry) would reach the AVI size limit; safeMargin adds one
// largest frame to the estimate.
bool aviSizeLimitReached(int64_t bytesWritten, uint64_t framesSpanned, bool safeMargin);

// The encoders' quantiser (2 finest to 31 coarsest) for a recorder quality of 100 to 9900.
int aviQuantiser(int quality);

// The time stamp drawn into frames: "YYYY-MM-DD hh:mm:ss".
std::string timeStampText(const platform::LocalTime& time);
// Characters the stamp's place is measured for: the text and two more.
inline constexpr int kTimeStampCount = 21;

// The control's error code for a failed open and for a failed addFrame.
TespvError_t openErrorCode(int result);
TespvError_t frameErrorCode(int result);

// Writes one video stream. Not thread-safe: the owner keeps open, addFrame and close apart.
class AviRecorder final : public FrameRecorder {
  public:
    // type: tespvAviNone, tespvAviIndeo or tespvAviMpeg4; aviOption: the control's bits at
    // the start of the recording.
    AviRecorder(std::string_view path, int32_t type, uint32_t aviOption);
    ~AviRecorder() override;

    int open(std::span<const uint8_t> format, int frameRate, int quality) override;
    void close() override;
    int addFrame(const DibResult* frame) override;

    // One picture of a running recording: checks its size against the expected size, stamps the
    // local time with tespvAviOptionShowTime, then writes it. tespvErrorOK while the recording goes
    // on, otherwise the error that ends it.
    TespvError_t recordPicture(DibResult& frame);

    // Draws text black on white into the packed bitmap at bytes (length bytes) through
    // bitmap, at the bottom right: a place count + 1 average characters wide, 2 pixels above
    // the bottom. 0; -1 no bitmap; -2 drawing failed or the recorder has no font.
    int timeOverlay(platform::DeviceBitmap* bitmap, uint8_t* bytes, size_t length,
                    std::string_view text, int count);

    int32_t codecType() const { return codecType_; }
    uint32_t aviOption() const { return aviOption_; }
    // Where the free space is asked: the path's directory, or "./".
    const std::string& diskCheckDir() const { return diskCheckDir_; }
    int64_t bytesWritten() const { return bytesWritten_; }
    int64_t samplesWritten() const { return samplesWritten_; }
    // Stream position of the last frame written; -1 before the first.
    int64_t lastIndex() const { return lastIndex_; }
    // Height the time stamp's font was asked for, negative as a character height.
    int timeFontHeight() const { return timeFontHeight_; }
    // The time stamp's font while open; null when closed.
    const platform::Font* timeFont() const { return timeFont_.get(); }

    // The size every picture must have; open sets it to the format's.
    int32_t expectedWidth() const { return expectedWidth_; }
    int32_t expectedHeight() const { return expectedHeight_; }
    void setExpectedSize(int32_t width, int32_t height) {
        expectedWidth_ = width;
        expectedHeight_ = height;
    }

  private:
    struct Av;

    int openStream(std::span<const uint8_t> format, int quality);
    int createStream();
    void describeRawStream();
    int openEncoder(int quality);
    int openScaler();
    int writeHeader();
    int writeFrame(const uint8_t* pixels, int64_t position);
    int writePackets(int64_t position);
    int storePacket();
    void release(bool deleteFile);

    int32_t codecType_;
    uint32_t aviOption_;
    std::unique_ptr<Av> av_;
    std::vector<uint8_t> format_;  // header and colour table the stream was opened with
    std::vector<uint8_t> rawRows_;
    bool firstFrame_ = true;
    uint32_t baseIndex_ = 0;
    int64_t lastIndex_ = -1;
    int64_t bytesWritten_ = 0;
    int64_t samplesWritten_ = 0;
    std::string diskCheckDir_;
    uint32_t lastTick_ = 0;
    uint64_t framesSpanned_ = 0;
    int timeFontHeight_ = 0;
    std::shared_ptr<const platform::Font> timeFont_;
    int32_t expectedWidth_ = 0;
    int32_t expectedHeight_ = 0;
};

}  // namespace tespview::imaging
