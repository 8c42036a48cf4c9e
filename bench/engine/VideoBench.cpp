// Live pictures: one session at maxFrameRate 0 and 30 with a bitmap made on every picture
// event, beside a libcurl + libjpeg-turbo peer on the same simulator; then 16 sessions at 30.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/SessionEngine.h"
#include "imaging/JpegToDib.h"
#include "platform/MessageLoop.h"
#include "tespview/Simulator.h"

// The notice benchmarks' 32 sessions would add their idle work to these figures.
void releaseSessionFleet();

namespace {

using namespace tespview;
using Clock = std::chrono::steady_clock;

constexpr auto kRun = std::chrono::milliseconds(2000);

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    std::atomic<int64_t> storedNs{0};
    std::vector<double> latencyUs;

    explicit Viewer(int port, int16_t rate) {
        engine::SessionSettings s;
        s.host = "127.0.0.1";
        s.port = port;
        s.enableProxy = false;
        engine.setSettings(s);
        engine.setMaxFrameRate(rate);
        engine.setRecordingHooks(this);
    }
    ~Viewer() override { engine.CloseSession(); }

    void NoticeSession(int32_t id, int32_t) override { opened += id == tespvNoticeSessionOpen; }
    void NoticeCamera(int32_t, int16_t) override {}
    void NoticeIO(int32_t, int16_t, int16_t) override {}
    void NoticePicture(int32_t, int16_t, int16_t) override {
        const int64_t stored = storedNs.load();
        latencyUs.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - stored) /
                            1e3);
        ++pictures;
        const std::shared_ptr<const protocol::PictureBuffer> live = engine.livePicture();
        imaging::DibResult r;
        bitmaps += live && imaging::jpegToDib(live.get(), &r, false, dib) == 1 ? 1 : 0;
    }
    void NoticeAviFinished(int16_t, const std::string&) override {}
    void NoticeHttpBuffer() override {}
    void NoticeIO21(int32_t, int16_t) override {}

    bool isRecording() override { return true; }
    void finishRecording(int16_t) override {}
    void recordPicture(const protocol::PictureBuffer&) override {
        storedNs.store(Clock::now().time_since_epoch().count());
    }
};

simulator::SimulatorOptions options() {
    simulator::SimulatorOptions o;
    o.maxClients = 40;
    o.maxConnections = 256;
    return o;
}

bool openAll(platform::MessageLoop& loop, std::vector<std::unique_ptr<Viewer>>& viewers) {
    for (auto& v : viewers) {
        v->engine.OpenSession();
    }
    const bool ok = loop.runUntil(
        [&] {
            return std::all_of(viewers.begin(), viewers.end(),
                               [](auto& v) { return v->opened == 1; });
        },
        std::chrono::seconds(20));
    for (auto& v : viewers) {
        v->engine.StartPicture();
    }
    return ok;
}

void BM_EnginePictures(benchmark::State& state) {
    releaseSessionFleet();
    simulator::Simulator sim(options());
    sim.start();
    platform::MessageLoop loop;
    std::vector<std::unique_ptr<Viewer>> viewers;
    viewers.push_back(std::make_unique<Viewer>(sim.port(), static_cast<int16_t>(state.range(0))));
    if (!openAll(loop, viewers)) {
        state.SkipWithError("session did not open");
        return;
    }
    Viewer& v = *viewers[0];
    for (auto _ : state) {
        const int p0 = v.pictures;
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        loop.pump(kRun);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        const int n = v.pictures - p0;
        state.counters["pictures_per_s"] = n / wall;
        state.counters["cpu_us_per_picture"] = n ? (cpuSeconds() - c0) * 1e6 / n : 0;
    }
    std::sort(v.latencyUs.begin(), v.latencyUs.end());
    if (!v.latencyUs.empty()) {
        state.counters["store_to_event_p50_us"] = v.latencyUs[v.latencyUs.size() / 2];
    }
    state.counters["bitmaps_ok"] = v.bitmaps == v.pictures ? 1 : 0;
    viewers.clear();
    sim.stop();
}
BENCHMARK(BM_EnginePictures)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

size_t collect(char* p, size_t sz, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, sz * n);
    return sz * n;
}

// Peer: libcurl fetches GetLiveImage on its own session and libjpeg-turbo decodes to BGR,
// back to back (rate 0) or one per 33 ms deadline (rate 30).
void BM_CurlTurboPictures(benchmark::State& state) {
    releaseSessionFleet();
    simulator::Simulator sim(options());
    sim.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port()) + "/-pnhttp-01-/";
    CURL* c = curl_easy_init();
    std::string body;
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_URL, (base + "OpenCameraServer").c_str());
    curl_easy_perform(c);
    const auto at = body.find("connection_id=");
    const std::string line =
        at == std::string::npos ? "" : body.substr(at, body.find_first_of("\r\n", at) - at);
    curl_easy_setopt(c, CURLOPT_URL, (base + "GetLiveImage?" + line).c_str());
    tjhandle tj = tjInitDecompress();
    std::vector<uint8_t> bgr(768 * 576 * 3);
    const int rate = static_cast<int>(state.range(0));
    for (auto _ : state) {
        int n = 0;
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        Clock::time_point next = t0;
        while (Clock::now() - t0 < kRun) {
            if (rate > 0) {
                std::this_thread::sleep_until(next);
                next += std::chrono::milliseconds(1000 / rate);
            }
            body.clear();
            if (curl_easy_perform(c) != CURLE_OK) {
                break;
            }
            int w = 0, h = 0, sub = 0, space = 0;
            auto* jpeg = reinterpret_cast<unsigned char*>(body.data());
            if (tjDecompressHeader3(tj, jpeg, body.size(), &w, &h, &sub, &space) == 0 && w <= 768 &&
                h <= 576 &&
                tjDecompress2(tj, jpeg, body.size(), bgr.data(), w, 0, h, TJPF_BGR, 0) == 0) {
                ++n;
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        state.counters["pictures_per_s"] = n / wall;
        state.counters["cpu_us_per_picture"] = n ? (cpuSeconds() - c0) * 1e6 / n : 0;
    }
    tjDestroy(tj);
    curl_easy_cleanup(c);
    sim.stop();
}
BENCHMARK(BM_CurlTurboPictures)->Arg(0)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

// 16 sessions at 30 pictures per second in one process.
void BM_EngineSixteenSessions(benchmark::State& state) {
    releaseSessionFleet();
    simulator::Simulator sim(options());
    sim.start();
    platform::MessageLoop loop;
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 16; ++i) {
        viewers.push_back(std::make_unique<Viewer>(sim.port(), 30));
    }
    if (!openAll(loop, viewers)) {
        state.SkipWithError("sessions did not open");
        return;
    }
    for (auto _ : state) {
        std::vector<int> p0;
        for (auto& v : viewers) {
            p0.push_back(v->pictures);
        }
        const double c0 = cpuSeconds();
        const Clock::time_point t0 = Clock::now();
        loop.pump(kRun);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        double lo = 1e9, hi = 0, total = 0;
        for (std::size_t i = 0; i < viewers.size(); ++i) {
            const double r = (viewers[i]->pictures - p0[i]) / wall;
            lo = std::min(lo, r);
            hi = std::max(hi, r);
            total += r;
        }
        state.counters["min_per_session_per_s"] = lo;
        state.counters["max_per_session_per_s"] = hi;
        state.counters["cpu_percent"] = (cpuSeconds() - c0) * 100 / wall;
        state.counters["total_per_s"] = total;
    }
    viewers.clear();
    sim.stop();
}
BENCHMARK(BM_EngineSixteenSessions)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
