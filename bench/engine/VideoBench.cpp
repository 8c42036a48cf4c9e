// Live 640x480 pictures from the simulator, which runs in another process: sessions of the
// engine at maxFrameRate 0 and 30, the container making a bitmap on every picture event,
// beside libcurl fetch loops that decode each picture with libjpeg-turbo; one session, then
// sixteen. The client's CPU only; the ratios are printed when the program ends.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/engine/CurlSession.h"
#include "bench/engine/Measure.h"
#include "bench/engine/SimulatorProcess.h"
#include "engine/SessionEngine.h"
#include "imaging/JpegToDib.h"
#include "platform/MessageLoop.h"

namespace tespview::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRun = std::chrono::milliseconds(2000);
constexpr int32_t kImageSize640 = 3;  // TespvImageSize_t for 640x480

// What one run gave: pictures per second (all sessions, and the slowest and fastest session)
// and the client's CPU.
struct PictureFigures {
    double perSecond = 0;
    double slowestPerSecond = 0;
    double fastestPerSecond = 0;
    double cpuUsPerPicture = 0;
    double cpuPercent = 0;
};

// Turns each session's picture count over wall seconds, and the whole process's CPU seconds, into
// rates. Counts of 60 and 50 in 2 s with 0.11 s of CPU give 55 pictures per second in all, 25 the
// slowest, 30 the fastest, 1000 us per picture and 5.5 percent.
PictureFigures figures(const std::vector<int>& pictures, double cpu, double wall) {
    PictureFigures f;
    int total = 0;
    // Starts far above a real rate so that the first session's rate replaces it.
    f.slowestPerSecond = 1e9;
    for (int n : pictures) {
        total += n;
        f.slowestPerSecond = std::min(f.slowestPerSecond, n / wall);
        f.fastestPerSecond = std::max(f.fastestPerSecond, n / wall);
    }
    f.perSecond = total / wall;
    f.cpuUsPerPicture = total > 0 ? cpu * 1e6 / total : 0;
    f.cpuPercent = cpu * 100 / wall;
    return f;
}

void report(benchmark::State& state, const PictureFigures& f) {
    state.counters["pictures_per_s"] = f.perSecond;
    state.counters["slowest_session_per_s"] = f.slowestPerSecond;
    state.counters["cpu_us_per_picture"] = f.cpuUsPerPicture;
    state.counters["cpu_percent"] = f.cpuPercent;
}

// Each run's figures by side and arguments; the ratios are printed when the program ends.
struct Results {
    // Both maps are keyed by {sessions, rate}, which is how a run of one side finds its peer.
    std::map<std::pair<int, int>, PictureFigures> engine, curl;
    ~Results() {
        for (const auto& [args, a] : engine) {
            // A pair of arguments that only one side has run prints nothing, as when a filter
            // selects a single benchmark.
            auto b = curl.find(args);
            if (b == curl.end()) {
                continue;
            }
            std::printf(
                "%2d session(s) at rate %2d: engine %6.1f pictures/s, %6.0f us CPU each; "
                "libcurl + libjpeg-turbo %6.1f pictures/s, %6.0f us CPU each; CPU ratio %.2f\n",
                args.first, args.second, a.perSecond, a.cpuUsPerPicture, b->second.perSecond,
                b->second.cpuUsPerPicture,
                b->second.cpuUsPerPicture > 0 ? a.cpuUsPerPicture / b->second.cpuUsPerPicture
                                              : 0.0);
        }
    }
};

// The static is built at the first call and destroyed after main returns, and its destructor
// prints the ratios.
Results& results() {
    static Results r;
    return r;
}

// The runs of both sides: one session unpaced and at 30 pictures per second, 16 at 30.
void pictureRuns(benchmark::internal::Benchmark* b) {
    b->Args({1, 0})->Args({1, 30})->Args({16, 30})->Iterations(1)->Unit(benchmark::kMillisecond);
}

// A viewer: on every picture event it copies slot 0 and turns it into a bitmap, as a
// container calling GetLiveImageAsDIB would. The recording hook only timestamps the moment
// the loop has stored a picture.
class Viewer : public engine::SessionEvents, public engine::RecordingHooks {
  public:
    engine::SessionEngine engine{*this};
    imaging::DibBuffer dib;
    int opened = 0;
    int pictures = 0;
    int bitmaps = 0;
    // Written by recordPicture and read by NoticePicture; atomic, so that the two may run on
    // different threads.
    std::atomic<int64_t> storedNs{0};
    std::vector<double> latencyUs;

    // Only sets the session up. The caller opens it afterwards, when the settings, the rate and
    // the hook are in place.
    explicit Viewer(int port, int16_t rate) {
        engine::SessionSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.enableProxy = false;
        s.imageSize = kImageSize640;
        engine.setSettings(s);
        engine.setMaxFrameRate(rate);
        engine.setRecordingHooks(this);
    }
    // Closes the session in the destructor's body, while the members that the callbacks use still
    // exist.
    ~Viewer() override { engine.CloseSession(); }

    void NoticeSession(int32_t id, int32_t) override { opened += id == tespvNoticeSessionOpen; }
    void NoticeCamera(int32_t, int16_t) override {}
    void NoticeIO(int32_t, int16_t, int16_t) override {}
    void NoticePicture(int32_t, int16_t, int16_t) override {
        const int64_t stored = storedNs.load();
        // Time from the latest stamp to this event: 250000 ns gives 250 us. It is taken before the
        // bitmap is made, so decoding does not count towards the latency of its own event.
        latencyUs.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - stored) /
                            1e3);
        ++pictures;
        // Holding the shared_ptr keeps this picture's buffer alive until the conversion is done,
        // whatever happens to the live slot meanwhile.
        const std::shared_ptr<const protocol::PictureBuffer> live = engine.livePicture();
        imaging::DibResult r;
        // Counts only a picture that was there and converted with result 1. The benchmark later
        // compares this count with pictures, which goes up on every event.
        bitmaps += live && imaging::jpegToDib(live.get(), &r, false, dib) == 1 ? 1 : 0;
    }
    void NoticeAviFinished(int16_t, const std::string&) override {}
    void NoticeHttpBuffer() override {}
    void NoticeIO21(int32_t, int16_t) override {}

    // Reports a recording in progress for the viewer's whole life, although recordPicture keeps
    // nothing but the time.
    bool isRecording() override { return true; }
    void finishRecording(int16_t) override {}
    void recordPicture(const protocol::PictureBuffer&) override {
        storedNs.store(Clock::now().time_since_epoch().count());
    }
};

// Arguments: sessions, maxFrameRate.
void BM_EnginePictures(benchmark::State& state) {
    SimulatorProcess& sim = sharedSimulator();
    const int sessions = static_cast<int>(state.range(0));
    const auto rate = static_cast<int16_t>(state.range(1));
    // Declared before the viewers, so it is destroyed after them and still exists while they close
    // their sessions.
    platform::MessageLoop loop;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < sessions; ++i) {
        viewers.push_back(std::make_unique<Viewer>(sim.port(), rate));
        viewers.back()->engine.OpenSession();
    }
    // The port is tested first, so a simulator that did not start ends the run at once instead of
    // after the 20 s wait.
    if (sim.port() == 0 || !loop.runUntil(
                               [&] {
                                   return std::all_of(viewers.begin(), viewers.end(),
                                                      [](auto& v) { return v->opened == 1; });
                               },
                               std::chrono::seconds(20))) {
        state.SkipWithError("a session did not open");
        return;
    }
    for (auto& v : viewers) {
        v->engine.StartPicture();
    }
    loop.pump(std::chrono::milliseconds(300));  // the first pictures, and the pacing settles
    for (auto _ : state) {
        std::vector<int> p0;
        // The counts so far, to be subtracted after the run: a viewer that goes from 9 to 69
        // pictures counts as 60, and the settling time stays out of the rate.
        for (auto& v : viewers) {
            p0.push_back(v->pictures);
        }
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        // The CPU figure covers the whole process, so the bitmaps made in the picture events are
        // part of the cost, as decoding is for the libcurl peer.
        loop.pump(kRun);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<int> n;
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            n.push_back(viewers[i]->pictures - p0[i]);
        }
        const PictureFigures f = figures(n, cpuSeconds() - c0, wall);
        report(state, f);
        results().engine[{sessions, rate}] = f;
    }
    std::vector<double> latency;
    bool allBitmaps = true;
    for (auto& v : viewers) {
        // Pools the latencies of all viewers since their pictures started, including those from
        // the settling time.
        latency.insert(latency.end(), v->latencyUs.begin(), v->latencyUs.end());
        // One failed conversion in any session is enough to turn bitmaps_ok to 0.
        allBitmaps = allBitmaps && v->bitmaps == v->pictures;
    }
    state.counters["store_to_event_p50_us"] = percentile(latency, 0.5);
    state.counters["bitmaps_ok"] = allBitmaps ? 1 : 0;
}
// Both benchmarks take their arguments from pictureRuns, so each engine result has a libcurl
// result under the same key.
BENCHMARK(BM_EnginePictures)->Apply(pictureRuns);

// Peer: a plain libcurl client on a thread of its own opens a session for 640x480 pictures,
// then fetches GetLiveImage and decodes each picture to BGR with libjpeg-turbo, back to back
// (rate 0) or one per 1/rate-second deadline.
class CurlViewer {
  public:
    // The worker thread writes these while the benchmark's thread reads them, hence the atomics.
    std::atomic<int> pictures{0};
    std::atomic<bool> opened{false};

    CurlViewer(int port, int rate) : rate_(rate) {
        // Started in the body, when all members are initialised, because run() reads rate_ and
        // stop_ at once.
        worker_ = std::thread([this, port] { run(port); });
    }
    ~CurlViewer() {
        // The flag is looked at between fetches, so join() also waits for a fetch in progress,
        // which the 10 s time-out bounds, and for the closing request.
        stop_.store(true);
        worker_.join();
    }

  private:
    void run(int port) {
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/-pnhttp-01-/";
        CURL* c = curl_easy_init();
        std::string body;
        // The write callback, its target body and the time-out set in this call stay on the handle
        // and serve the later requests too.
        const std::string id = curlOpenSession(c, base, "?image_size=640x480", body, 10);
        const std::string line = id.empty() ? "" : "connection_id=" + id;
        // libcurl copies the URL, so the temporary string may go. The loop then repeats the same
        // request without setting it again.
        curl_easy_setopt(c, CURLOPT_URL, (base + "GetLiveImage?" + line).c_str());
        // Without a connection id line is empty: opened stays false, the fetch loop is skipped and
        // no close is sent.
        opened.store(!line.empty());
        tjhandle tj = tjInitDecompress();
        // Room for 768x576 pixels of 3 bytes, 1327104 in all; a 640x480 picture takes 921600. The
        // size test before decoding keeps larger pictures from overrunning it.
        std::vector<uint8_t> bgr(768 * 576 * 3);
        Clock::time_point next = Clock::now();
        while (!line.empty() && !stop_.load()) {
            if (rate_ > 0) {
                std::this_thread::sleep_until(next);
                // Counts from the previous deadline and not from now, so a late fetch is followed
                // by shorter waits until the schedule is met again. At rate 30 the step is 1000 /
                // 30 = 33 whole milliseconds, about 30.3 pictures per second.
                next += std::chrono::milliseconds(1000 / rate_);
            }
            body.clear();
            if (curl_easy_perform(c) != CURLE_OK) {
                break;
            }
            int w = 0, h = 0, sub = 0, space = 0;
            auto* jpeg = reinterpret_cast<unsigned char*>(body.data());
            // Only a picture that decodes is counted; a reply that is not a JPEG fails here and
            // the loop goes on. Pitch 0 means rows packed at w * 3 bytes.
            if (tjDecompressHeader3(tj, jpeg, body.size(), &w, &h, &sub, &space) == 0 && w <= 768 &&
                h <= 576 &&
                tjDecompress2(tj, jpeg, body.size(), bgr.data(), w, 0, h, TJPF_BGR, 0) == 0) {
                pictures.fetch_add(1);
            }
        }
        tjDestroy(tj);
        // Also reached when a fetch failed, so a session that was opened is asked to close either
        // way.
        if (!line.empty()) {
            curl_easy_setopt(c, CURLOPT_URL, (base + "CloseCameraServer?" + line).c_str());
            curl_easy_perform(c);
        }
        curl_easy_cleanup(c);
    }

    const int rate_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// Arguments: sessions, rate.
void BM_CurlPictures(benchmark::State& state) {
    SimulatorProcess& sim = sharedSimulator();
    const int sessions = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    // Done before any worker exists, since a worker's first curl_easy_init would otherwise do the
    // global set-up itself, alongside other threads.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::unique_ptr<CurlViewer>> viewers;
    for (int i = 0; i < sessions; ++i) {
        viewers.push_back(std::make_unique<CurlViewer>(sim.port(), rate));
    }
    // The time the workers have to open their sessions; the test that follows looks at each of
    // them once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (sim.port() == 0 ||
        !std::all_of(viewers.begin(), viewers.end(), [](auto& v) { return v->opened.load(); })) {
        // Needs no return: after SkipWithError the loop below runs no iterations, and the clean-up
        // at the end still takes place.
        state.SkipWithError("a session did not open");
    }
    for (auto _ : state) {
        std::vector<int> p0;
        for (auto& v : viewers) {
            p0.push_back(v->pictures.load());
        }
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        std::this_thread::sleep_for(kRun);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::vector<int> n;
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            n.push_back(viewers[i]->pictures.load() - p0[i]);
        }
        const PictureFigures f = figures(n, cpuSeconds() - c0, wall);
        report(state, f);
        results().curl[{sessions, rate}] = f;
    }
    // Joins every worker, so that no handle is in use when libcurl's global state is released.
    viewers.clear();
    curl_global_cleanup();
}
BENCHMARK(BM_CurlPictures)->Apply(pictureRuns);

}  // namespace
}  // namespace tespview::bench
