// Frames per second of the recorder against the ffmpeg command line on the same frames.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "imaging/AviRecorder.h"
#include "imaging/BitmapHeader.h"
#include "imaging/DibResult.h"
#include "platform/Clock.h"

namespace tespview::imaging {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;
constexpr int kRate = 25;
constexpr int kQuality = 5000;

std::atomic<uint32_t> g_tick{0};
// Every call is one frame period later, so that every frame gets a position of its own.
uint32_t advancingTick() {
    return g_tick.fetch_add(1000 / kRate);
}

struct Fixture {
    std::string dir;
    std::vector<std::vector<uint8_t>> dibs;  // packed bitmaps, bottom-up
    std::string rawPath;                     // the same frames top-down, for ffmpeg

    Fixture() {
        dir = (std::filesystem::temp_directory_path() / "tespview-bench-recorder").string();
        std::filesystem::create_directories(dir);
        rawPath = dir + "/frames.bgr";
        std::ofstream raw(rawPath, std::ios::binary);
        BitmapHeader h;
        h.width = kWidth;
        h.height = kHeight;
        h.bitCount = 24;
        h.imageSize = static_cast<uint32_t>(imageBytes(h));
        const uint32_t stride = h.stride();
        for (int f = 0; f < kFrames; ++f) {
            std::vector<uint8_t> dib(BitmapHeader::kSize + h.imageSize);
            h.write(dib.data());
            std::vector<uint8_t> top(static_cast<size_t>(kWidth) * 3);
            for (int y = 0; y < kHeight; ++y) {
                uint8_t* row = dib.data() + BitmapHeader::kSize + (kHeight - 1 - y) * stride;
                for (int x = 0; x < kWidth; ++x) {
                    // A moving gradient with a moving square: like a panning camera.
                    bool square = (x - 8 * f + 640) % 640 < 120 && y > 180 && y < 300;
                    uint8_t b = square ? 30 : static_cast<uint8_t>(x + 3 * f);
                    uint8_t g = square ? 220 : static_cast<uint8_t>(y * 2 + f);
                    uint8_t r = static_cast<uint8_t>((x ^ y) + 5 * f);
                    row[3 * x] = top[3 * x] = b;
                    row[3 * x + 1] = top[3 * x + 1] = g;
                    row[3 * x + 2] = top[3 * x + 2] = r;
                }
                raw.write(reinterpret_cast<const char*>(top.data()),
                          static_cast<std::streamsize>(top.size()));
            }
            dibs.push_back(std::move(dib));
        }
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Frames per second of each run, by name; the ratios are printed when the program ends.
struct Rates {
    std::map<std::string, double> fps;
    ~Rates() {
        for (const char* name : {"MP42", "MJPG", "raw"}) {
            auto ours = fps.find(std::string("ours ") + name);
            auto peer = fps.find(std::string("ffmpeg ") + name);
            if (ours != fps.end() && peer != fps.end() && peer->second > 0) {
                std::printf("%s: recorder %.1f fps, ffmpeg command line %.1f fps, ratio %.2f\n",
                            name, ours->second, peer->second, ours->second / peer->second);
            }
        }
    }
};

std::map<std::string, double>& rates() {
    static Rates r;
    return r.fps;
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_Recorder(benchmark::State& state, int32_t type, const char* name) {
    Fixture& fx = fixture();
    platform::setTickSource(advancingTick);
    std::string path = fx.dir + "/ours.avi";
    int64_t frames = 0;
    double cpuStart = cpuSeconds(RUSAGE_SELF);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        AviRecorder rec(path, type, 0);
        if (rec.open({fx.dibs[0].data(), BitmapHeader::kSize}, kRate, kQuality) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        for (auto& dib : fx.dibs) {
            DibResult frame{dib.data(), static_cast<uint32_t>(dib.size()), 0, nullptr};
            if (rec.addFrame(&frame) != 0) {
                state.SkipWithError("addFrame failed");
                break;
            }
        }
        rec.close();
        frames += kFrames;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpuSeconds(RUSAGE_SELF) - cpuStart;
    platform::setTickSource(nullptr);
    state.SetItemsProcessed(frames);
    if (frames > 0) {
        state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    rates()[std::string("ours ") + name] = static_cast<double>(frames) / seconds;
}

void BM_FfmpegCli(benchmark::State& state, const char* codec, const char* name) {
    Fixture& fx = fixture();
    std::string command = "/usr/bin/ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s " +
                          std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -r " +
                          std::to_string(kRate) + " -i " + fx.rawPath + " -c:v " + codec;
    if (std::string(codec) != "rawvideo") {
        command += " -pix_fmt yuv420p -g 1 -q:v " + std::to_string(aviQuantiser(kQuality));
        if (std::string(codec) == "mjpeg") {
            command += " -color_range pc";
        }
    }
    command += " " + fx.dir + "/peer.avi";
    int64_t frames = 0;
    double cpuStart = cpuSeconds(RUSAGE_CHILDREN);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int status = std::system(command.c_str());
        if (status != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        frames += kFrames;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpuStart;
    state.SetItemsProcessed(frames);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    if (frames > 0) {
        state.counters["child_cpu_ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
    }
    rates()[std::string("ffmpeg ") + name] = static_cast<double>(frames) / seconds;
}

BENCHMARK_CAPTURE(BM_Recorder, MP42, tespvAviMpeg4, "MP42")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegCli, MP42, "msmpeg4v2", "MP42")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Recorder, MJPG, tespvAviIndeo, "MJPG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegCli, MJPG, "mjpeg", "MJPG")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Recorder, raw, tespvAviNone, "raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FfmpegCli, raw, "rawvideo", "raw")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace tespview::imaging

BENCHMARK_MAIN();
