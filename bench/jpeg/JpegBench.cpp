// bench_jpeg: our decoder per tier against libjpeg-turbo decoding the same pictures in the
// same run (with its SIMD, and in a child process with JSIMD_FORCENONE=1), as ratios. The
// library's own main runs the benchmarks; the ratio table is printed at exit.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "jpeg/jpgRClr.h"
#include "tespview/jpeg.h"

namespace {

struct Picture {
    std::string name;
    int width, height;
    bool grey;
    std::vector<uint8_t> jpeg;
};

// Gradients, noise and sharp edges side by side.
std::vector<uint8_t> content(int w, int h, int channels) {
    std::vector<uint8_t> s(static_cast<size_t>(w) * h * channels);
    uint32_t state = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                int v;
                if (x < w / 3) {
                    v = (x * 255 / w + y * 255 / h + c * 50) & 255;
                } else if (x < 2 * w / 3) {
                    v = (((x / 9) + (y / 7) + c) & 1) ? 235 : 15;
                } else {
                    state = state * 1664525u + 1013904223u;
                    v = 96 + static_cast<int>((state >> 24) & 63) + ((x + y) & 63);
                }
                s[(static_cast<size_t>(y) * w + x) * channels + c] = static_cast<uint8_t>(v);
            }
        }
    }
    return s;
}

std::vector<Picture> makePictures() {
    std::vector<Picture> out;
    tjhandle tj = tjInitCompress();
    const struct {
        const char* name;
        int subsamp;
    } samplings[] = {
        {"420", TJSAMP_420}, {"422", TJSAMP_422}, {"444", TJSAMP_444}, {"grey", TJSAMP_GRAY}};
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
        for (const auto& s : samplings) {
            bool grey = s.subsamp == TJSAMP_GRAY;
            std::vector<uint8_t> src = content(w, h, grey ? 1 : 3);
            for (int quality : {75, 90}) {
                unsigned char* buf = nullptr;
                unsigned long size = 0;
                tjCompress2(tj, src.data(), w, 0, h, grey ? TJPF_GRAY : TJPF_RGB, &buf, &size,
                            s.subsamp, quality, TJFLAG_ACCURATEDCT);
                Picture p;
                p.name = std::to_string(w) + "x" + std::to_string(h) + "_" + s.name + "_q" +
                         std::to_string(quality);
                p.width = w;
                p.height = h;
                p.grey = grey;
                p.jpeg.assign(buf, buf + size);
                tjFree(buf);
                out.push_back(std::move(p));
            }
        }
    }
    tjDestroy(tj);
    return out;
}

// Megapixels per second of each benchmark's best run, for the ratio table.
std::map<std::string, double>& figures() {
    static std::map<std::string, double> f;
    return f;
}

template <class Body>
void measure(benchmark::State& state, const Picture* p, const std::string& name, Body body) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0 && seconds > 0) {
        // The best run counts: under load from elsewhere, repetitions
        // (--benchmark_repetitions) then compare both decoders at their least disturbed.
        double mpps = static_cast<double>(p->width) * p->height *
                      static_cast<double>(state.iterations()) / seconds / 1e6;
        double& kept = figures()[name];
        kept = std::max(kept, mpps);
    }
}

void decodeOurs(benchmark::State& state, const Picture* p, uint32_t option,
                const std::string* name) {
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 1024);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    size_t stride = ((p->grey ? 1 : 3) * static_cast<size_t>(p->width) + 3) & ~size_t{3};
    std::vector<uint8_t> rows(stride * p->height);
    measure(state, p, *name, [&] {
        JpgDecoder* h = nullptr;
        uint32_t s =
            jpgOpenMemory(p->jpeg.data(), static_cast<int32_t>(p->jpeg.size()), option, &h);
        std::memset(header, 0, sizeof(BITMAPINFOHEADER));
        if (s == JPG_OK)
            s = jpgDecodeToDib(h, 0, nullptr, header);
        if (s == JPG_OK)
            s = jpgDecodeToDib(h, header->biHeight, rows.data(), header);
        jpgClose(h);
        if (s != JPG_OK)
            state.SkipWithError(jpgStatusName(s));
        benchmark::DoNotOptimize(rows.data());
    });
}

void decodeTurbo(benchmark::State& state, const Picture* p, const std::string* name) {
    tjhandle tj = tjInitDecompress();
    size_t stride = ((p->grey ? 1 : 3) * static_cast<size_t>(p->width) + 3) & ~size_t{3};
    std::vector<uint8_t> rows(stride * p->height);
    measure(state, p, *name, [&] {
        int r = tjDecompress2(tj, p->jpeg.data(), static_cast<unsigned long>(p->jpeg.size()),
                              rows.data(), p->width, static_cast<int>(stride), p->height,
                              p->grey ? TJPF_GRAY : TJPF_BGR,
                              TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE);
        if (r != 0)
            state.SkipWithError(tjGetErrorStr2(tj));
        benchmark::DoNotOptimize(rows.data());
    });
    tjDestroy(tj);
}

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> p = makePictures();
    return p;
}

bool isPeerChild() {
    return std::getenv("TESPVIEW_BENCH_PEER") != nullptr;
}

// libjpeg-turbo without its SIMD: JSIMD_FORCENONE is read once per process, so a child runs.
// This run's own arguments, but its filter, quoted for the shell: the child measures alike.
std::string forwardedArguments() {
    std::ifstream f("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    size_t start = all.find('\0');  // after argv[0]
    while (start != std::string::npos && start + 1 < all.size()) {
        size_t end = all.find('\0', start + 1);
        std::string arg = all.substr(start + 1, end - start - 1);
        if (arg.rfind("--benchmark_filter", 0) != 0 && arg.find('\'') == std::string::npos) {
            out += " '" + arg + "'";
        }
        start = end;
    }
    return out;
}

std::map<std::string, double> peerWithoutSimd() {
    std::map<std::string, double> result;
    std::string command = "JSIMD_FORCENONE=1 TESPVIEW_BENCH_PEER=1 /proc/" +
                          std::to_string(getpid()) +
                          "/exe --benchmark_filter=^turbo/ --benchmark_color=false" +
                          forwardedArguments() + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        char name[256];
        double v;
        const char* at = std::strstr(line, "PEER ");
        if (at != nullptr && std::sscanf(at, "PEER %255s %lf", name, &v) == 2)
            result[name] = v;
    }
    pclose(pipe);
    return result;
}

void printTable() {
    std::map<std::string, double>& f = figures();
    if (isPeerChild()) {
        for (const auto& [name, v] : f)
            std::printf("PEER %s %.3f\n", name.c_str(), v);
        return;
    }
    if (f.empty())
        return;
    std::map<std::string, double> nosimd = peerWithoutSimd();
    std::printf(
        "\nmegapixels per second; best/turbo = best tier over libjpeg-turbo with SIMD, "
        "portable/nosimd = portable tier over libjpeg-turbo with JSIMD_FORCENONE=1\n");
    std::printf("%-22s %9s %9s %9s %9s %9s %12s %16s\n", "picture", "portable", "sse2", "avx2",
                "turbo", "nosimd", "best/turbo", "portable/nosimd");
    auto get = [](const std::map<std::string, double>& m, const std::string& n) {
        auto it = m.find(n);
        return it == m.end() ? 0.0 : it->second;
    };
    for (const Picture& p : pictures()) {
        double por = get(f, "ours_portable/" + p.name), sse = get(f, "ours_sse2/" + p.name),
               avx = get(f, "ours_avx2/" + p.name), tur = get(f, "turbo/" + p.name);
        double nos = get(nosimd, "turbo/" + p.name);
        double best = std::max(por, std::max(sse, avx));
        if (best == 0 && tur == 0)
            continue;  // filtered out of this run
        std::printf("%-22s %9.1f %9.1f %9.1f %9.1f %9.1f %12.2f %16.2f\n", p.name.c_str(), por, sse,
                    avx, tur, nos, tur > 0 ? best / tur : 0.0, nos > 0 ? por / nos : 0.0);
    }
}

// Registers every picture with every decoder; the table is printed when the run ends.
std::deque<std::string> names;  // stable addresses for the benchmarks' keys
const bool registered = [] {
    struct Tier {
        const char* name;
        uint32_t option;
    };
    std::vector<Tier> tiers{{"portable", JPG_OPTION_TIER_PORTABLE}};
    int best = tespview::jpeg::jpgBestTier();
    if (best >= tespview::jpeg::kTierSse2)
        tiers.push_back({"sse2", JPG_OPTION_TIER_SSE2});
    if (best >= tespview::jpeg::kTierAvx2)
        tiers.push_back({"avx2", JPG_OPTION_TIER_AVX2});
    for (const Picture& p : pictures()) {
        for (const Tier& t : tiers) {
            const std::string* name =
                &names.emplace_back(std::string("ours_") + t.name + "/" + p.name);
            benchmark::RegisterBenchmark(name->c_str(), decodeOurs, &p, t.option, name)
                ->Unit(benchmark::kMillisecond);
        }
        const std::string* name = &names.emplace_back("turbo/" + p.name);
        benchmark::RegisterBenchmark(name->c_str(), decodeTurbo, &p, name)
            ->Unit(benchmark::kMillisecond);
    }
    figures();  // built before the exit handler is registered, so it outlives the handler
    std::atexit(printTable);
    return true;
}();

}  // namespace
