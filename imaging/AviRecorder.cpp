/*
 * Turns packed 8-bit or 24-bit bitmaps into an AVI file through the FFmpeg libraries, placing
 * pictures by the wall clock instead of by arrival count. open sets up the container, an encoder
 * if one is needed, the scaler and the file header. recordPicture can stamp the time and passes
 * the picture to addFrame, which picks its frame period, checks disk space and file size, and
 * calls writeFrame. The raw and the encoded path both end in storePacket, whose byte count feeds
 * the next size check. close drains the encoder and writes the trailer; a null av_ means the
 * recorder is closed.
 */
#include "imaging/AviRecorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "imaging/BitmapHeader.h"
#include "imaging/DibResult.h"
#include "platform/Clock.h"
#include "platform/DeviceContext.h"
#include "platform/Files.h"
#include "platform/Font.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tespview::imaging {

namespace {

constexpr int32_t kMaxFrameSide = 8192;
// Estimated file size before the first frame: headers and index start.
constexpr int64_t kInitialFileBytes = 2048;
// Per frame period: an 8-byte chunk header and a 16-byte index entry, even when empty.
constexpr int64_t kBytesPerPeriod = 24;
constexpr int64_t kTrailerBytes = 512;

// Our small codes must stay distinguishable from the library's error numbers.
int libraryError(int err) {
    // AVERROR values are negated errno numbers here, so a library -2 (no such file) would be read
    // by frameErrorCode as a full disk. -1 to -3 become AVERROR_UNKNOWN; other values pass
    // unchanged.
    return (err >= -3 && err < 0) ? AVERROR_UNKNOWN : err;
}

}  // namespace

// 100 gives the coarsest (31), 9900 the finest (2: at 1 the MPEG-4 encoder clips
// coefficients).
int aviQuantiser(int quality) {
    // Adding 4900, half the divisor, rounds to nearest: quality 5000 gives 147000 / 9800 = 15, so
    // quantiser 16.
    int q = 31 - ((quality - 100) * 29 + 4900) / 9800;
    return q < 2 ? 2 : (q > 31 ? 31 : q);
}

bool aviSizeLimitReached(int64_t bytesWritten, uint64_t framesSpanned, bool safeMargin) {
    // Saturate instead of overflowing: a huge span must still count as over the limit.
    if (framesSpanned > static_cast<uint64_t>(kAviSizeLimit / kBytesPerPeriod)) {
        // 2147483647 / 24 is 89478485; up to that many periods the product below stays under the
        // limit and fits in int64_t.
        return true;
    }
    // bytesWritten holds packet payloads plus the initial allowance, so the per-frame overhead
    // comes from the periods: 2048 bytes and 1000 periods give 2048 + 24000 + 512 = 26560.
    int64_t estimate =
        bytesWritten + kBytesPerPeriod * static_cast<int64_t>(framesSpanned) + kTrailerBytes;
    if (safeMargin) {
        estimate += kLargestFrameBytes;
    }
    return estimate >= kAviSizeLimit;
}

std::string timeStampText(const platform::LocalTime& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

TespvError_t openErrorCode(int result) {
    return result == -1 ? tespvErrorFile : tespvErrorCodec;
}

// A result of 0 would fall into the default case, so recordPicture tests for success before
// calling this.
TespvError_t frameErrorCode(int result) {
    switch (result) {
        case -1:
            return tespvErrorFile;
        case -2:
            return tespvErrorDiskFull;
        case -3:
            return tespvErrorOver2GB;
        default:
            return tespvErrorCodec;
    }
}

// Owns the FFmpeg objects, except stream, which belongs to format and is freed with it. The
// pointers start null, so a setup that stopped halfway can be torn down the same way as a complete
// one.
struct AviRecorder::Av {
    AVFormatContext* format = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    AVStream* stream = nullptr;
    AVPixelFormat sourceFormat = AV_PIX_FMT_BGR24;
    AVRational frameTime{1, 10};
    bool headerWritten = false;

    ~Av() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        sws_freeContext(scaler);
        avcodec_free_context(&encoder);
        if (format != nullptr) {
            // avformat_free_context does not close the output file, so that happens first, while
            // format still exists.
            if (format->pb != nullptr) {
                avio_closep(&format->pb);
            }
            avformat_free_context(format);
        }
    }
};

AviRecorder::AviRecorder(std::string_view path, int32_t type, uint32_t aviOption)
    : FrameRecorder(path), codecType_(type), aviOption_(aviOption) {}

AviRecorder::~AviRecorder() {
    close();
}

// Failures after the file exists go through release(true), which removes it and leaves av_ null,
// so open can be tried again.
int AviRecorder::open(std::span<const uint8_t> format, int frameRate, int quality) {
    if (av_ != nullptr) {
        return AVERROR(EBUSY);
    }
    // Directory: one level is made; an existing or inaccessible one counts as ready.
    if (filePath_.empty() || filePath_.size() > kMaxRecordPath) {
        return -1;
    }
    size_t slash = filePath_.find_last_of('/');
    // "clips/a.avi" gives "clips/", and "a.avi" gives "./".
    diskCheckDir_ = slash == std::string::npos ? std::string("./") : filePath_.substr(0, slash + 1);
    if (platform::createDirectory(diskCheckDir_) == platform::MakeDirResult::Failed) {
        platform::removeDirectory(diskCheckDir_);
        return -1;
    }
    // Creating the file here reports an unusable path as -1 before any codec work. O_TRUNC empties
    // an existing file; writeHeader later opens it again by name.
    int fd = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return -1;
    }
    ::close(fd);

    firstFrame_ = true;
    bytesWritten_ = kInitialFileBytes;
    samplesWritten_ = 0;
    // The first frame's elapsed time is measured from here, so waiting for it counts towards
    // framesSpanned_.
    lastTick_ = platform::tickMs();
    framesSpanned_ = 0;

    // addFrame divides 1000 by the rate and then divides by the result; 1 to 30 keeps that period
    // between 1000 and 33 ms.
    if (frameRate < 1 || frameRate > 30) {
        release(true);
        return -1;
    }
    frameRate_ = frameRate;
    int result = openStream(format, quality);
    if (result != 0) {
        release(true);
        return result;
    }
    ready_ = true;
    lastIndex_ = -1;
    setExpectedSize(width_, height_);
    timeFontHeight_ = platform::Font::heightForPoints(width_ == 640 ? 12 : 8);
    timeFont_ = platform::Font::create("MS Sans Serif", timeFontHeight_, 400);
    return 0;
}

namespace {

// Reads the header of the pictures a stream is opened for: 8 or 24 bits, uncompressed, of a
// size the encoders take, with its colour table inside format.
bool readStreamFormat(std::span<const uint8_t> format, BitmapHeader& h) {
    // The read comes first because the other tests use h. A height of at least 1 excludes top-down
    // bitmaps, which writeFrame's bottom-up row order could not handle. The side limit keeps a
    // 24-bit picture within 8192 * 3 * 8192 = 201326592 bytes, which fits the int sizes used
    // there.
    return BitmapHeader::read(format.data(), format.size(), &h) && h.width >= 1 &&
           h.width <= kMaxFrameSide && h.height >= 1 && h.height <= kMaxFrameSide &&
           h.compression == 0 && (h.bitCount == 8 || h.bitCount == 24) &&
           h.colourEntries() <= 256 && format.size() >= h.rowsOffset();
}

bool knownCodec(int32_t type) {
    return type == tespvAviNone || type == tespvAviIndeo || type == tespvAviMpeg4;
}

}  // namespace

// The order matters: the encoder or raw description needs the stream, the scaler needs the
// encoder's pixel format, and the header can be written once the stream's parameters are complete.
// An error returns with av_ partly filled, and open releases it.
int AviRecorder::openStream(std::span<const uint8_t> format, int quality) {
    BitmapHeader h;
    if (!readStreamFormat(format, h) || !knownCodec(codecType_)) {
        return AVERROR(EINVAL);
    }
    format_.assign(format.begin(), format.begin() + static_cast<ptrdiff_t>(h.rowsOffset()));
    width_ = h.width;
    height_ = h.height;
    av_ = std::make_unique<Av>();
    av_->frameTime = AVRational{1, frameRate_};
    av_->sourceFormat = h.bitCount == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24;
    if (int err = createStream()) {
        return err;
    }
    if (codecType_ == tespvAviNone) {
        describeRawStream();
    } else if (int err = openEncoder(quality)) {
        return err;
    }
    if (int err = openScaler()) {
        return err;
    }
    return writeHeader();
}

// The file's container and its one video stream, named, with the frame period as time base.
int AviRecorder::createStream() {
    Av& av = *av_;
    int err = avformat_alloc_output_context2(&av.format, nullptr, "avi", filePath_.c_str());
    if (err < 0) {
        return libraryError(err);
    }
    av.stream = avformat_new_stream(av.format, nullptr);
    av.packet = av_packet_alloc();
    if (av.stream == nullptr || av.packet == nullptr) {
        return AVERROR(ENOMEM);
    }
    // This is a request: the muxer may choose another time base when the header is written, which
    // is why storePacket rescales.
    av.stream->time_base = av.frameTime;
    av_dict_set(&av.stream->metadata, "title", kStreamName, 0);
    return 0;
}

// Uncompressed: 24-bit rows as in a bitmap.
void AviRecorder::describeRawStream() {
    AVCodecParameters* par = av_->stream->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->format = AV_PIX_FMT_BGR24;
    par->width = width_;
    par->height = height_;
    par->bits_per_coded_sample = 24;
    // Zero leaves the choice of tag to the muxer.
    par->codec_tag = 0;
}

// Motion JPEG (full-range colours) or MPEG-4 version 2, intra only at a fixed quantiser, and
// the frame it encodes from.
int AviRecorder::openEncoder(int quality) {
    Av& av = *av_;
    // tespvAviIndeo selects Motion JPEG. The other type that gets here is tespvAviMpeg4, as
    // openStream has refused unknown types and handled tespvAviNone itself.
    bool mjpeg = codecType_ == tespvAviIndeo;
    const AVCodec* codec = avcodec_find_encoder(mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MSMPEG4V2);
    if (codec == nullptr) {
        return AVERROR_ENCODER_NOT_FOUND;
    }
    av.encoder = avcodec_alloc_context3(codec);
    av.frame = av_frame_alloc();
    if (av.encoder == nullptr || av.frame == nullptr) {
        return AVERROR(ENOMEM);
    }
    AVCodecContext* enc = av.encoder;
    enc->width = width_;
    enc->height = height_;
    enc->time_base = av.frameTime;
    // The inverse of the time base: 1/25 second becomes 25/1 frames per second.
    enc->framerate = AVRational{av.frameTime.den, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->gop_size = 1;  // intra only: every frame a key frame
    enc->max_b_frames = 0;
    // Keeps the quantiser fixed instead of steering it by bit rate. global_quality is in lambda
    // units, 118 per quantiser step, so quantiser 16 is stored as 1888.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = aviQuantiser(quality) * FF_QP2LAMBDA;
    enc->qmin = 2;
    enc->qmax = 31;
    if (mjpeg) {
        // Must agree with fullRange in openScaler, or the stream would declare a range its pixels
        // do not have.
        enc->color_range = AVCOL_RANGE_JPEG;
    }
    int err = avcodec_open2(enc, codec, nullptr);
    if (err < 0) {
        return libraryError(err);
    }
    err = avcodec_parameters_from_context(av.stream->codecpar, enc);
    if (err < 0) {
        return libraryError(err);
    }
    // Set after the copy above, which overwrites codecpar.
    av.stream->codecpar->codec_tag = mjpeg ? MKTAG('M', 'J', 'P', 'G') : MKTAG('M', 'P', '4', '2');
    av.frame->format = enc->pix_fmt;
    av.frame->width = width_;
    av.frame->height = height_;
    // The buffer is sized from the format, width and height just set, so they must come first.
    err = av_frame_get_buffer(av.frame, 0);
    return err < 0 ? libraryError(err) : 0;
}

// Converts the bitmap's rows to what the stream stores, in the colours of ITU-R 601 when it
// stores YUV.
int AviRecorder::openScaler() {
    Av& av = *av_;
    AVPixelFormat target = av.encoder != nullptr ? av.encoder->pix_fmt : AV_PIX_FMT_BGR24;
    // Both sides have the same size, so this converts pixel formats without resizing.
    av.scaler = sws_getContext(width_, height_, av.sourceFormat, width_, height_, target,
                               SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (av.scaler == nullptr) {
        return AVERROR(EINVAL);
    }
    if (target != AV_PIX_FMT_BGR24) {
        bool fullRange = codecType_ == tespvAviIndeo;
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        // The RGB source is full range (1); the output is full range for Motion JPEG and limited
        // for MPEG-4. Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, leave
        // brightness, contrast and saturation unchanged.
        sws_setColorspaceDetails(av.scaler, coefficients, 1, coefficients, fullRange ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
    }
    return 0;
}

int AviRecorder::writeHeader() {
    Av& av = *av_;
    int err = avio_open(&av.format->pb, filePath_.c_str(), AVIO_FLAG_WRITE);
    if (err < 0) {
        return libraryError(err);
    }
    err = avformat_write_header(av.format, nullptr);
    if (err < 0) {
        return libraryError(err);
    }
    // close and release test this, because a trailer may be written only after the header
    // succeeded.
    av.headerWritten = true;
    return 0;
}

int AviRecorder::addFrame(const DibResult* frame) {
    if (!ready_ || av_ == nullptr || frame == nullptr || frame->bits == nullptr) {
        return -1;
    }
    // A frame must match the stream in size and depth, and hold all its rows.
    BitmapHeader h;
    BitmapHeader stream;
    // openStream has already validated format_, so this read succeeds while ready_ is set.
    BitmapHeader::read(format_.data(), format_.size(), &stream);
    if (!BitmapHeader::read(frame->bits, frame->size, &h) || h.width != width_ ||
        h.height != height_ || h.bitCount != stream.bitCount || h.colourEntries() > 256 ||
        h.rowsOffset() + imageBytes(h) > frame->size) {
        return AVERROR(EINVAL);
    }

    uint32_t now = platform::tickMs();
    // Unsigned subtraction gives the right interval even when the tick counter has wrapped once.
    uint32_t elapsed = now - lastTick_;
    lastTick_ = now;
    uint32_t period = 1000u / static_cast<uint32_t>(frameRate_);
    // Rounds up to whole periods: at 25 frames per second a period is 40 ms, and 100 ms give 139 /
    // 40 = 3. An elapsed time of 0 gives 0.
    uint64_t spanned = (static_cast<uint64_t>(period) + elapsed - 1) / period;
    uint32_t slot = now / period;
    if (firstFrame_) {
        baseIndex_ = slot;
        firstFrame_ = false;
        lastIndex_ = -1;
    }
    int64_t position = static_cast<uint32_t>(slot - baseIndex_);
    if (position == lastIndex_) {
        return 0;  // same frame period as the previous frame
    }
    // Without a wrap, the slot can't advance by more than the rounded-up spanned. After position 7
    // with 3 periods spanned, a wrapped frame gets position 10, and moving the base lets later
    // frames continue from there. Positions therefore keep increasing, as the muxer needs.
    if (lastIndex_ >= 0 &&
        (position < lastIndex_ || position > lastIndex_ + static_cast<int64_t>(spanned))) {
        // The tick wrapped: no more than the elapsed periods may pass between two frames.
        position = lastIndex_ + static_cast<int64_t>(spanned == 0 ? 1 : spanned);
        baseIndex_ = slot - static_cast<uint32_t>(position);
    }
    // Periods without a picture count too, since each still costs space in the file.
    framesSpanned_ += spanned;
    lastIndex_ = position;

    int64_t available = platform::freeSpace(diskCheckDir_);
    if (available < 0) {
        return -1;
    }
    if (available <= kMinFreeBytes) {
        return -2;
    }
    // bytesWritten_ does not include this frame yet; the option's margin leaves room for it.
    if (aviSizeLimitReached(bytesWritten_, framesSpanned_,
                            (aviOption_ & tespvAviOptionSafe2GBCheck) != 0)) {
        return -3;
    }
    return writeFrame(frame->bits, position);
}

TespvError_t AviRecorder::recordPicture(DibResult& frame) {
    BitmapHeader h;
    if (!BitmapHeader::read(frame.bits, frame.size, &h) || h.width != expectedWidth_ ||
        h.height != expectedHeight_) {
        return tespvErrorCodec;
    }
    // The stamp goes into the caller's own bitmap, before addFrame, so that the recorded picture
    // contains it.
    if ((aviOption_ & tespvAviOptionShowTime) != 0) {
        // A stamp that cannot be drawn leaves the picture as it is.
        timeOverlay(frame.frameBitmap.get(), frame.bits, frame.size,
                    timeStampText(platform::localTimeNow()), kTimeStampCount);
    }
    int result = addFrame(&frame);
    return result == 0 ? tespvErrorOK : frameErrorCode(result);
}

int AviRecorder::timeOverlay(platform::DeviceBitmap* bitmap, uint8_t* bytes, size_t length,
                             std::string_view text, int count) {
    if (bitmap == nullptr) {
        return -1;
    }
    // setRows loads the picture into the drawing surface; the drawing gets back to bytes through
    // getRows at the end.
    if (timeFont_ == nullptr || bitmap->setRows(bytes, length) < 0) {
        return -2;
    }
    platform::DeviceContext dc(*bitmap);
    dc.selectFont(timeFont_);
    dc.setTextColour(platform::Colour{0, 0, 0});
    const platform::TextMetrics metrics = dc.textMetrics();
    platform::Rect place;
    place.right = bitmap->width();
    // With a 640 x 480 bitmap, count 21, and characters 7 wide and 16 high, the place runs from
    // 640 - 22 * 7 = 486 to 640 across and from 462 to 478 down.
    place.left = bitmap->width() - (count + 1) * metrics.averageCharWidth;
    place.bottom = bitmap->height() - 2;
    place.top = place.bottom - metrics.height;
    dc.drawText(text, place);
    return bitmap->getRows(bytes, length) < 0 ? -2 : 0;
}

int AviRecorder::writeFrame(const uint8_t* bits, int64_t position) {
    Av& av = *av_;
    BitmapHeader h;
    BitmapHeader::read(bits, BitmapHeader::kSize, &h);
    // Signed because it is negated below. For 320 x 240 at 24 bits it is 960, and the top row
    // starts 960 * 239 = 229440 bytes after the first stored row.
    const int stride = static_cast<int>(h.stride());
    // Bottom-up rows are read from the last one with a negative stride: top row first.
    const uint8_t* src[4] = {bits + h.rowsOffset() + static_cast<size_t>(stride) * (height_ - 1),
                             nullptr, nullptr, nullptr};
    int srcStride[4] = {-stride, 0, 0, 0};
    uint32_t palette[256] = {};
    if (av.sourceFormat == AV_PIX_FMT_PAL8) {
        const size_t entries = h.colourEntries();
        // addFrame has limited the entries to 256, the size of palette. Table bytes are blue,
        // green, red, so 10 20 30 (hex) becomes 0xFF302010, opaque, in the layout the scaler
        // expects in src[1].
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = bits + BitmapHeader::kSize + 4 * i;
            palette[i] = 0xFF000000u | static_cast<uint32_t>(e[2]) << 16 |
                         static_cast<uint32_t>(e[1]) << 8 | e[0];
        }
        src[1] = reinterpret_cast<const uint8_t*>(palette);
    }

    if (av.encoder == nullptr) {
        // Uncompressed: rows padded to 4 bytes as in a bitmap, top row first.
        BitmapHeader out = h;
        out.bitCount = 24;
        // Recomputed for 24 bits, as the source may have 8: a width of 322 needs 966 bytes, padded
        // to 968.
        const int outStride = static_cast<int>(out.stride());
        int err = av_new_packet(av.packet, outStride * height_);
        if (err < 0) {
            return libraryError(err);
        }
        uint8_t* dst[4] = {av.packet->data, nullptr, nullptr, nullptr};
        int dstStride[4] = {outStride, 0, 0, 0};
        sws_scale(av.scaler, src, srcStride, 0, height_, dst, dstStride);
        av.packet->pts = position;
        av.packet->dts = position;
        return storePacket();
    }

    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame its own buffer before the scaler writes into it.
    int err = av_frame_make_writable(av.frame);
    if (err < 0) {
        return libraryError(err);
    }
    sws_scale(av.scaler, src, srcStride, 0, height_, av.frame->data, av.frame->linesize);
    av.frame->pts = position;
    av.frame->pict_type = AV_PICTURE_TYPE_I;
    // With a fixed quantiser the encoder takes the value from each frame, so it is set again for
    // each picture.
    av.frame->quality = av.encoder->global_quality;
    err = avcodec_send_frame(av.encoder, av.frame);
    if (err < 0) {
        return libraryError(err);
    }
    return writePackets(position);
}

// Takes packets until the encoder wants more input (EAGAIN) or has been drained (EOF). writeFrame
// empties it after each picture, so the next send finds room.
int AviRecorder::writePackets(int64_t position) {
    Av& av = *av_;
    for (;;) {
        int err = avcodec_receive_packet(av.encoder, av.packet);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) {
            return 0;
        }
        if (err < 0) {
            return libraryError(err);
        }
        if (av.packet->pts == AV_NOPTS_VALUE) {
            av.packet->pts = position;
        }
        // Without B-frames, decoding order equals display order, so both stamps are the same.
        av.packet->dts = av.packet->pts;
        err = storePacket();
        if (err != 0) {
            return err;
        }
    }
}

// Writes the packet as a key frame of the stream and counts it.
int AviRecorder::storePacket() {
    Av& av = *av_;
    av.packet->flags |= AV_PKT_FLAG_KEY;
    av.packet->stream_index = av.stream->index;
    av_packet_rescale_ts(av.packet, av.frameTime, av.stream->time_base);
    // Read before the write, which takes over the packet's data and leaves the packet blank.
    int64_t size = av.packet->size;
    int err = av_interleaved_write_frame(av.format, av.packet);
    if (err < 0) {
        return libraryError(err);
    }
    bytesWritten_ += size;
    samplesWritten_ += 1;
    return 0;
}

void AviRecorder::close() {
    // Makes a second close, or one after a failed open, do nothing.
    if (av_ == nullptr) {
        return;
    }
    ready_ = false;
    if (av_->encoder != nullptr && av_->headerWritten) {
        // Drain what the encoder still holds; intra-only encoders hold nothing in practice.
        if (avcodec_send_frame(av_->encoder, nullptr) >= 0) {
            writePackets(lastIndex_ < 0 ? 0 : lastIndex_);
        }
    }
    release(false);
}

// Shared by close and a failing open. The trailer needs the file open, so it is written before av_
// is destroyed; the file is unlinked after that has closed it.
void AviRecorder::release(bool deleteFile) {
    timeFont_.reset();
    if (av_ != nullptr && av_->headerWritten && !deleteFile) {
        av_write_trailer(av_->format);
    }
    av_.reset();
    ready_ = false;
    if (deleteFile) {
        ::unlink(filePath_.c_str());
    }
}

}  // namespace tespview::imaging
