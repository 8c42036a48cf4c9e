// Frames per second of the recorder against FFmpeg's libraries called in the same process
// with the same settings on the same frames, and whether both wrote the same file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "imaging/AviRecorder.h"
#include "imaging/BitmapHeader.h"
#include "imaging/DibResult.h"
#include "platform/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace tespview::imaging {
namespace {

// Draws one set of synthetic bitmaps, records them to AVI in three formats, once through
// AviRecorder and once by calling libavformat, libavcodec and libswscale directly, and measures
// both. The frames and the output directory live in one shared Fixture, and both sides go through
// timeRecording, which leaves a rate under a key such as "ours MP42" or "ffmpeg MP42". When the
// process exits, the destructor of Rates pairs those keys, prints the ratio and compares the two
// files byte for byte. Keys and file names are built from the same short name, so the benchmarks,
// their registrations and the report must agree on it.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;
constexpr int kRate = 25;
constexpr int kQuality = 5000;

std::atomic<uint32_t> g_tick{0};
// Every call is one frame period later, so that every frame gets a position of its own.
uint32_t advancingTick() {
    // fetch_add returns the value before the addition, and 1000 / 25 is 40, so successive calls
    // give 0, 40, 80. The counter is not reset between recordings, so a later file starts from a
    // higher tick.
    return g_tick.fetch_add(1000 / kRate);
}

struct Fixture {
    std::string dir;
    std::vector<std::vector<uint8_t>> dibs;  // packed bitmaps, bottom-up

    Fixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tespview-bench-recorder-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
        // On failure the current directory is used, and the destructor must then not delete it.
        dir = ::mkdtemp(pattern.data()) != nullptr ? pattern : ".";
        BitmapHeader h;
        h.width = kWidth;
        h.height = kHeight;
        h.bitCount = 24;
        // Computed from the header itself, so width, height and bit count have to be set first.
        h.imageSize = static_cast<uint32_t>(imageBytes(h));
        const uint32_t stride = h.stride();
        for (int f = 0; f < kFrames; ++f) {
            std::vector<uint8_t> dib(BitmapHeader::kSize + h.imageSize);
            h.write(dib.data());
            for (int y = 0; y < kHeight; ++y) {
                // y counts from the top of the picture while the rows are stored bottom-up: y = 0
                // goes to stored row 479 and y = 479 to stored row 0.
                uint8_t* row = dib.data() + BitmapHeader::kSize + (kHeight - 1 - y) * stride;
                for (int x = 0; x < kWidth; ++x) {
                    // A moving gradient with a moving square: like a panning camera.
                    bool square = (x - 8 * f + 640) % 640 < 120 && y > 180 && y < 300;
                    // The casts keep the low eight bits, so the gradients wrap around: in frame 0,
                    // x = 300 gives blue 44.
                    uint8_t b = square ? 30 : static_cast<uint8_t>(x + 3 * f);
                    uint8_t g = square ? 220 : static_cast<uint8_t>(y * 2 + f);
                    uint8_t r = static_cast<uint8_t>((x ^ y) + 5 * f);
                    row[3 * x] = b;
                    row[3 * x + 1] = g;
                    row[3 * x + 2] = r;
                }
            }
            dibs.push_back(std::move(dib));
        }
    }
    ~Fixture() {
        // The overload with an error code reports failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        if (dir != ".") {
            std::filesystem::remove_all(dir, ec);
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Frames per second of each run, by name, and whether both wrote the same file; the ratios
// are printed when the program ends.
struct Rates {
    std::map<std::string, double> fps;
    ~Rates() {
        // A pair is skipped unless both sides left a rate, for instance when a benchmark filter
        // selects only one of them.
        for (const char* name : {"MP42", "MJPG", "raw"}) {
            auto ours = fps.find(std::string("ours ") + name);
            auto peer = fps.find(std::string("ffmpeg ") + name);
            if (ours != fps.end() && peer != fps.end() && peer->second > 0) {
                std::printf(
                    "%s: recorder %.1f fps, FFmpeg's libraries %.1f fps, ratio %.2f; the same "
                    "file: %s\n",
                    name, ours->second, peer->second, ours->second / peer->second,
                    sameFile(fixture().dir + "/ours-" + name + ".avi",
                             fixture().dir + "/peer-" + name + ".avi")
                        ? "yes"
                        : "no");
            }
        }
    }
    static bool sameFile(const std::string& a, const std::string& b) {
        std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
        std::string ca((std::istreambuf_iterator<char>(fa)), std::istreambuf_iterator<char>());
        std::string cb((std::istreambuf_iterator<char>(fb)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as an empty string, so two absent files do not count
        // as the same.
        return !ca.empty() && ca == cb;
    }
};

std::map<std::string, double>& rates() {
    // Both benchmarks call fixture() before anything reaches this function, so Rates is
    // constructed after Fixture and destroyed before it. The report can therefore still read the
    // files; reversing that order would delete them first.
    static Rates r;
    return r.fps;
}

double cpuSeconds() {
    // RUSAGE_SELF covers all threads of the process, user and system time together, so CPU time
    // per frame can exceed the elapsed time per frame when an encoder uses several threads.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Times run(path) once per iteration, each writing kFrames frames to one file.
template <class Run>
void timeRecording(benchmark::State& state, const std::string& key, const std::string& path,
                   Run run) {
    int64_t frames = 0;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run(path)) {
            state.SkipWithError("recording failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        frames += kFrames;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(frames);
    // With no finished recording there is nothing to divide by, and no rate is stored for the
    // report.
    if (frames > 0) {
        state.counters["cpu_ms_per_frame"] =
            1000.0 * (cpuSeconds() - cpuStart) / static_cast<double>(frames);
        // The library may run a benchmark several times while it looks for an iteration count;
        // each run overwrites the rate, so the last one is reported. 600 frames in 2 s give 300.
        rates()[key] = static_cast<double>(frames) / seconds;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Recorder(benchmark::State& state, int32_t type, const char* name) {
    Fixture& fx = fixture();
    // Frame positions then follow the counter and not the speed of encoding, which would otherwise
    // differ from run to run.
    platform::setTickSource(advancingTick);
    timeRecording(
        state, std::string("ours ") + name, fx.dir + "/ours-" + name + ".avi",
        [&](const std::string& path) {
            AviRecorder rec(path, type, 0);
            if (rec.open({fx.dibs[0].data(), BitmapHeader::kSize}, kRate, kQuality) != 0) {
                return false;
            }
            for (auto& dib : fx.dibs) {
                DibResult frame{dib.data(), static_cast<uint32_t>(dib.size()), 0, nullptr};
                if (rec.addFrame(&frame) != 0) {
                    return false;
                }
            }
            // Closing is inside the timed call, just as the peer's trailer and file close are.
            rec.close();
            return true;
        });
    platform::setTickSource(nullptr);
}

// Peer: FFmpeg's libraries called in this process as a plain program calls them, with the
// recorder's settings: the AVI muxer and the stream's name, the same encoder with the same
// fixed quantiser, intra frames only and full-range colour for Motion JPEG, BT.601 conversion
// with the bilinear scaler from the same bottom-up rows, one frame per period. Uncompressed
// frames are the rows copied top row first.
bool ffmpegRecord(const std::string& path, AVCodecID codecId, uint32_t tag) {
    Fixture& fx = fixture();
    const AVRational period{1, kRate};
    AVFormatContext* format = nullptr;
    if (avformat_alloc_output_context2(&format, nullptr, "avi", path.c_str()) < 0) {
        return false;
    }
    AVStream* stream = avformat_new_stream(format, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* scaler = nullptr;
    // From here on a failure only clears ok: later steps are skipped and control still reaches the
    // one cleanup block at the end.
    bool ok = stream != nullptr && packet != nullptr;
    if (ok) {
        stream->time_base = period;
        av_dict_set(&stream->metadata, "title", kStreamName, 0);
    }
    // Raw frames need no encoder, so the stream is described by hand. encoder stays null, which is
    // how the frame loop recognises this case.
    if (ok && codecId == AV_CODEC_ID_RAWVIDEO) {
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_RAWVIDEO;
        par->format = AV_PIX_FMT_BGR24;
        par->width = kWidth;
        par->height = kHeight;
        par->bits_per_coded_sample = 24;
    } else if (ok) {
        const AVCodec* codec = avcodec_find_encoder(codecId);
        encoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
        frame = av_frame_alloc();
        ok = encoder != nullptr && frame != nullptr;
        if (ok) {
            encoder->width = kWidth;
            encoder->height = kHeight;
            encoder->time_base = period;
            encoder->framerate = AVRational{kRate, 1};
            encoder->pix_fmt = AV_PIX_FMT_YUV420P;
            encoder->gop_size = 1;
            encoder->max_b_frames = 0;
            encoder->flags |= AV_CODEC_FLAG_QSCALE;
            // The quality fields are in lambda units, hence the factor: a quantiser of 4 becomes 4
            // * 118 = 472. It takes effect as a fixed quantiser only with the QSCALE flag.
            encoder->global_quality = aviQuantiser(kQuality) * FF_QP2LAMBDA;
            encoder->qmin = 2;
            encoder->qmax = 31;
            // The same choice goes to the encoder and to the scaler; if they disagreed, players
            // would stretch or squeeze the brightness.
            const bool fullRange = codecId == AV_CODEC_ID_MJPEG;
            if (fullRange) {
                encoder->color_range = AVCOL_RANGE_JPEG;
            }
            // The parameters are copied after opening, because opening can fill in fields such as
            // the extradata.
            ok = avcodec_open2(encoder, codec, nullptr) >= 0 &&
                 avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = kWidth;
            frame->height = kHeight;
            // The buffer size is worked out from format, width and height, so these are set
            // before.
            ok = ok && av_frame_get_buffer(frame, 0) >= 0;
            scaler = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            ok = ok && scaler != nullptr;
            if (ok) {
                const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
                // The source is full-range BGR. The last three values are brightness 0 and
                // contrast and saturation 1.0 in 16.16 fixed point.
                sws_setColorspaceDetails(scaler, bt601, 1, bt601, fullRange ? 1 : 0, 0, 1 << 16,
                                         1 << 16);
            }
        }
    }
    if (ok) {
        // Set after the encoder's parameters were copied, which would overwrite it, and before the
        // header is written.
        stream->codecpar->codec_tag = tag;
        ok = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 &&
             avformat_write_header(format, nullptr) >= 0;
    }
    // Writes what the encoder gives (or the packet already filled) as key frames.
    auto write = [&](int64_t pts) {
        packet->pts = packet->dts = pts;
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = stream->index;
        // Writing the header may change the stream's time base, so positions counted in frame
        // periods are converted here.
        av_packet_rescale_ts(packet, period, stream->time_base);
        // The muxer takes over the packet's data and leaves the packet blank, so the same one
        // serves for the next frame.
        return av_interleaved_write_frame(format, packet) >= 0;
    };
    auto drain = [&]() {
        // The loop ends when the encoder wants another frame or, after the flush, has no more
        // packets.
        while (avcodec_receive_packet(encoder, packet) == 0) {
            if (!write(packet->pts)) {
                return false;
            }
        }
        return true;
    };
    // 640 * 3 = 1920 is a multiple of four, so the bitmap rows have no padding. A width such as
    // 642 would give 1926 against a padded 1928.
    const int stride = kWidth * 3;
    for (int i = 0; ok && i < kFrames; ++i) {
        // Bottom-up rows, read from the last with a negative stride: top row first.
        const uint8_t* last =
            fx.dibs[i].data() + BitmapHeader::kSize + static_cast<size_t>(stride) * (kHeight - 1);
        if (encoder == nullptr) {
            ok = av_new_packet(packet, stride * kHeight) >= 0;
            if (ok) {
                av_image_copy_plane(packet->data, stride, last, -stride, stride, kHeight);
                ok = write(i);
            }
            continue;
        }
        const uint8_t* src[4] = {last, nullptr, nullptr, nullptr};
        const int srcStride[4] = {-stride, 0, 0, 0};
        // The encoder may still hold a reference to the last picture; this gives the frame a
        // buffer of its own before it is overwritten.
        ok = av_frame_make_writable(frame) >= 0;
        if (ok) {
            sws_scale(scaler, src, srcStride, 0, kHeight, frame->data, frame->linesize);
            // Counted in frame periods: frame 50 is shown at 50 / 25 = 2 s.
            frame->pts = i;
            frame->pict_type = AV_PICTURE_TYPE_I;
            frame->quality = encoder->global_quality;
            ok = avcodec_send_frame(encoder, frame) >= 0 && drain();
        }
    }
    if (ok && encoder != nullptr) {
        // A null frame tells the encoder that the input has ended, so that it releases any packets
        // it still holds.
        ok = avcodec_send_frame(encoder, nullptr) >= 0 && drain();
    }
    if (ok) {
        ok = av_write_trailer(format) >= 0;
    }
    sws_freeContext(scaler);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    av_packet_free(&packet);
    // Freeing the format context does not close the file, so that comes first. The calls above
    // accept null pointers, as left by a path that stopped early or used no encoder.
    if (format->pb != nullptr) {
        avio_closep(&format->pb);
    }
    avformat_free_context(format);
    return ok;
}

void BM_FfmpegLibraries(benchmark::State& state, AVCodecID codec, uint32_t tag, const char* name) {
    timeRecording(state, std::string("ffmpeg ") + name, fixture().dir + "/peer-" + name + ".avi",
                  [&](const std::string& path) { return ffmpegRecord(path, codec, tag); });
}

BENCHMARK_CAPTURE(BM_Recorder, MP42, tespvAviMpeg4, "MP42")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegLibraries, MP42, AV_CODEC_ID_MSMPEG4V2, MKTAG('M', 'P', '4', '2'),
                  "MP42")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The recorder's tespvAviIndeo type is measured against FFmpeg's Motion JPEG encoder.
BENCHMARK_CAPTURE(BM_Recorder, MJPG, tespvAviIndeo, "MJPG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegLibraries, MJPG, AV_CODEC_ID_MJPEG, MKTAG('M', 'J', 'P', 'G'), "MJPG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Recorder, raw, tespvAviNone, "raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegLibraries, raw, AV_CODEC_ID_RAWVIDEO, 0, "raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tespview::imaging

// The static objects are destroyed after main returns, so the ratios appear below the library's
// own table.
BENCHMARK_MAIN();
