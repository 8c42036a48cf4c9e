// Abstract writer of a video file from packed bitmaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tespview::imaging {

struct DibResult;

// Longest file path a recorder accepts.
inline constexpr size_t kMaxRecordPath = 259;

class FrameRecorder {
  public:
    explicit FrameRecorder(std::string_view path) : filePath_(path) {}
    virtual ~FrameRecorder() = default;
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // Makes the file and its stream. format: bitmap header and colour table of every frame;
    // frameRate: frames per second (1 to 30); quality: 100 (smallest) to 9900 (best).
    // 0, -1 for a path, directory or file that cannot be made, or an encoder error code.
    virtual int open(std::span<const uint8_t> format, int frameRate, int quality) = 0;
    // Finishes and closes the file; safe to call when not open or twice.
    virtual void close() = 0;
    // Writes one frame at the position the wall clock gives it.
    // 0 written or skipped; -1 not ready or disk query failed; -2 disk full; -3 the file
    // would reach 2 GB; any other value an encoder or write error.
    virtual int addFrame(const DibResult* frame) = 0;

    const std::string& filePath() const { return filePath_; }
    int frameRate() const { return frameRate_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool ready() const { return ready_; }

  protected:
    std::string filePath_;
    int frameRate_ = 10;
    int height_ = 240;
    int width_ = 320;
    bool ready_ = false;
};

}  // namespace tespview::imaging
