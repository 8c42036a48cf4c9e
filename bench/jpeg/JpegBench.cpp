// bench_jpeg: our decoder, every tier, against libjpeg-turbo on a matrix of 72 pictures made
// with libjpeg-turbo's own encoder from a synthetic scene (3 sizes, 4 samplings, 3 qualities,
// with and without restart markers), then a breakdown of our decoder's time by stage.
//
// libjpeg-turbo runs with its accurate integer DCT and fast upsampling (our decoder repeats
// chroma samples): with its best SIMD in this process, and forced to SSE2 and to no SIMD in
// two child processes (JSIMD_FORCESSE2 / JSIMD_FORCENONE are read once per process). The
// children answer measurement requests over pipes, so that every decoder of a picture is
// measured side by side. The process and its children are held to one processor, so that
// every decoder runs on the same core, one at a time. Each figure is the median of several
// rounds; the decoders' order rotates from round to round.
//
// Options: --rounds N (default 5), --min-ms M (time per figure, default 25), --filter TEXT
// (pictures whose name contains it), --no-stages, --no-pin. Other arguments are ignored.
#include <turbojpeg.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jpeg/jpgRClr.h"
#include "jpeg/jpgRScal.h"
#include "jpeg/jpgShare.h"
#include "tespview/jpeg.h"
#include "tests/jpeg/JpegFixtures.h"

namespace {

namespace jt = tespview::jpegtest;
namespace jp = tespview::jpeg;

struct Picture {
    std::string name;
    int width, height;
    bool grey;
    std::vector<uint8_t> jpeg;
};

std::vector<Picture> makePictures(const std::string& filter) {
    std::vector<Picture> out;
    for (const jt::MatrixPicture& m :
         jt::matrixPictures({{640, 480}, {1920, 1080}, {3840, 2160}}, filter)) {
        out.push_back({m.name, m.width, m.height, m.grey, m.jpeg});
    }
    return out;
}

size_t strideOf(const Picture& p) {
    return ((p.grey ? 1 : 3) * static_cast<size_t>(p.width) + 3) & ~size_t{3};
}

// Decodes p with our decoder at a tier option; false on failure.
bool decodeOurs(const Picture& p, uint32_t option, std::vector<uint8_t>& rows) {
    alignas(8) uint8_t room[sizeof(BITMAPINFOHEADER) + 1024] = {};
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(room);
    JpgDecoder* h = nullptr;
    uint32_t s = jpgOpenMemory(p.jpeg.data(), static_cast<int32_t>(p.jpeg.size()), option, &h);
    if (s == JPG_OK)
        s = jpgDecodeToDib(h, 0, nullptr, header);
    if (s == JPG_OK)
        s = jpgDecodeToDib(h, header->biHeight, rows.data(), header);
    if (h != nullptr)
        jpgClose(h);
    return s == JPG_OK;
}

bool decodeTurbo(tjhandle tj, const Picture& p, std::vector<uint8_t>& rows) {
    return tjDecompress2(tj, p.jpeg.data(), static_cast<unsigned long>(p.jpeg.size()), rows.data(),
                         p.width, static_cast<int>(strideOf(p)), p.height,
                         p.grey ? TJPF_GRAY : TJPF_BGR,
                         TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_FASTUPSAMPLE) == 0;
}

// Megapixels per second of `decode` over at least minMs (and two decodes), after a warm-up.
template <class Decode>
double throughput(const Picture& p, double minMs, Decode decode) {
    if (!decode())
        return 0;
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    int runs = 0;
    double ms = 0;
    do {
        if (!decode())
            return 0;
        ++runs;
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    } while (ms < minMs || runs < 2);
    return static_cast<double>(p.width) * p.height * runs / (ms * 1000.0);
}

// A child process running libjpeg-turbo with a JSIMD_FORCE* variable, answering requests
// "index" with its throughput on that picture.
struct Peer {
    const char* label;
    const char* variable;
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    bool start(const std::string& filter, double minMs) {
        int down[2], up[2];
        // Close-on-exec, so that a later child does not hold this one's pipes open.
        if (pipe2(down, O_CLOEXEC) != 0 || pipe2(up, O_CLOEXEC) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(down[0], 0);
            dup2(up[1], 1);
            close(down[1]);
            close(up[0]);
            setenv(variable, "1", 1);
            std::string ms = std::to_string(minMs);
            execl("/proc/self/exe", "bench_jpeg", "--peer", filter.c_str(), ms.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(down[0]);
        close(up[1]);
        to = fdopen(down[1], "w");
        from = fdopen(up[0], "r");
        return pid > 0 && to != nullptr && from != nullptr;
    }
    double measure(size_t index) {
        if (to == nullptr)
            return 0;
        std::fprintf(to, "%zu\n", index);
        std::fflush(to);
        double v = 0;
        if (std::fscanf(from, "%lf", &v) != 1)
            return 0;
        return v;
    }
    void stop() {
        if (to != nullptr)
            std::fclose(to);
        if (from != nullptr)
            std::fclose(from);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

int runPeer(const std::string& filter, double minMs) {
    std::vector<Picture> pictures = makePictures(filter);
    tjhandle tj = tjInitDecompress();
    size_t index;
    while (std::scanf("%zu", &index) == 1) {
        double v = 0;
        if (index < pictures.size()) {
            const Picture& p = pictures[index];
            std::vector<uint8_t> rows(strideOf(p) * p.height);
            v = throughput(p, minMs, [&] { return decodeTurbo(tj, p, rows); });
        }
        std::printf("%.3f\n", v);
        std::fflush(stdout);
    }
    tjDestroy(tj);
    return 0;
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Tier {
    const char* name;
    uint32_t option;
};

std::vector<Tier> tiers() {
    std::vector<Tier> t{{"portable", JPG_OPTION_TIER_PORTABLE}};
    int best = jp::jpgBestTier();
    if (best >= jp::kTierSse2)
        t.push_back({"sse2", JPG_OPTION_TIER_SSE2});
    if (best >= jp::kTierAvx2)
        t.push_back({"avx2", JPG_OPTION_TIER_AVX2});
    if (best >= jp::kTierAvx512)
        t.push_back({"avx512", JPG_OPTION_TIER_AVX512});
    return t;
}

// Ratio of total decoding time over the matrix (b's time over a's) and geometric mean and
// minimum of the per-picture ratios a / b.
struct Summary {
    double total, geomean, worst;
    std::string worstName;
};
Summary summarise(const std::vector<Picture>& pictures, const std::vector<double>& a,
                  const std::vector<double>& b) {
    double ta = 0, tb = 0, logs = 0;
    Summary s{0, 0, 1e9, ""};
    int n = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (a[i] <= 0 || b[i] <= 0)
            continue;
        double mp = static_cast<double>(pictures[i].width) * pictures[i].height / 1e6;
        ta += mp / a[i];
        tb += mp / b[i];
        double r = a[i] / b[i];
        logs += std::log(r);
        ++n;
        if (r < s.worst) {
            s.worst = r;
            s.worstName = pictures[i].name;
        }
    }
    if (n > 0) {
        s.total = tb / ta;
        s.geomean = std::exp(logs / n);
    }
    return s;
}

// Our decoder's time per stage on one picture, by decoding it three ways: entropy decoding
// alone (the transform replaced by clearing the block), entropy decoding and the transform
// (no line conversion), and the whole decode.
void stageBreakdown(const Picture& p, const Tier& t, double minMs) {
    auto clearOnly = [](int16_t* coef, int, uint8_t*, int64_t) {
        std::memset(coef, 0, 64 * sizeof(int16_t));
    };
    auto rowsOnly = [&](bool transform) {
        JpgDecoder* h = nullptr;
        if (jpgOpenMemory(p.jpeg.data(), static_cast<int32_t>(p.jpeg.size()), t.option, &h) !=
            JPG_OK)
            return false;
        if (!transform) {
            h->idct = clearOnly;
            h->idctPair = nullptr;
        }
        bool ok = true;
        for (int64_t r = 0; r < h->mcuRows && ok; ++r)
            ok = h->decodeRow(h) == JPG_OK;
        jpgClose(h);
        return ok;
    };
    std::vector<uint8_t> rows(strideOf(p) * p.height);
    double mp = static_cast<double>(p.width) * p.height / 1e6;
    double entropy = mp / throughput(p, minMs, [&] { return rowsOnly(false); }) * 1e3;
    double decoded = mp / throughput(p, minMs, [&] { return rowsOnly(true); }) * 1e3;
    double whole = mp / throughput(p, minMs, [&] { return decodeOurs(p, t.option, rows); }) * 1e3;
    double idct = std::max(0.0, decoded - entropy);
    double colour = std::max(0.0, whole - decoded);
    std::printf("%-24s %-9s %8.2f %8.2f %4.0f%% %8.2f %4.0f%% %8.2f %4.0f%%\n", p.name.c_str(),
                t.name, whole, entropy, 100 * entropy / whole, idct, 100 * idct / whole, colour,
                100 * colour / whole);
}

struct Options {
    int rounds = 5;
    double minMs = 25;
    std::string filter;
    bool stages = true;
    bool pin = true;
};

// Holds this process (and the children it starts) to the processor it runs on.
void pinToOneProcessor() {
    int cpu = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (cpu >= 0 && sched_setaffinity(0, sizeof(set), &set) == 0)
        std::printf("all decoders run on processor %d\n", cpu);
}

// Columns of the matrix: our tiers, then libjpeg-turbo with its best SIMD, with SSE2, without.
using Figures = std::vector<std::vector<double>>;  // [column][picture], megapixels per second

// Every decoder on every picture, round after round; the medians.
Figures measureMatrix(const std::vector<Picture>& pictures, const std::vector<Tier>& ours,
                      Peer (&peers)[2], const Options& o) {
    size_t columns = ours.size() + 3;
    std::vector<std::vector<std::vector<double>>> samples(
        pictures.size(), std::vector<std::vector<double>>(columns));
    tjhandle tj = tjInitDecompress();
    // Round -1 warms processor and caches up and is not counted.
    for (int round = -1; round < o.rounds; ++round) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Picture& p = pictures[i];
            std::vector<uint8_t> rows(strideOf(p) * p.height);
            for (size_t k = 0; k < columns; ++k) {
                size_t c = (k + static_cast<size_t>(round + 1) + i) % columns;
                double v;
                if (c < ours.size()) {
                    v = throughput(p, o.minMs, [&] { return decodeOurs(p, ours[c].option, rows); });
                } else if (c == ours.size()) {
                    v = throughput(p, o.minMs, [&] { return decodeTurbo(tj, p, rows); });
                } else {
                    v = peers[c - ours.size() - 1].measure(i);
                }
                if (round >= 0)
                    samples[i][c].push_back(v);
            }
        }
        if (round >= 0)
            std::fprintf(stderr, "round %d of %d done\n", round + 1, o.rounds);
    }
    tjDestroy(tj);
    Figures med(columns, std::vector<double>(pictures.size()));
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (size_t c = 0; c < columns; ++c)
            med[c][i] = median(samples[i][c]);
    }
    return med;
}

void printMatrix(const std::vector<Picture>& pictures, const std::vector<Tier>& ours,
                 const Figures& med, const Options& o) {
    size_t best = ours.size() - 1, sse2 = std::min<size_t>(1, best), turbo = ours.size();
    std::printf(
        "\nmegapixels per second, median of %d rounds of at least %.0f ms each; libjpeg-turbo "
        "with accurate DCT and fast upsampling\n",
        o.rounds, o.minMs);
    std::printf("%-24s", "picture");
    for (const Tier& t : ours)
        std::printf(" %8s", t.name);
    std::printf(" %8s %8s %8s  %9s %9s %9s\n", "turbo", "t-sse2", "t-none", "best/turbo",
                "sse2/t-sse2", "port/t-none");
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::printf("%-24s", pictures[i].name.c_str());
        for (const std::vector<double>& column : med)
            std::printf(" %8.1f", column[i]);
        std::printf("  %9.2f %11.2f %11.2f\n", ratio(med[best][i], med[turbo][i]),
                    ratio(med[sse2][i], med[turbo + 1][i]), ratio(med[0][i], med[turbo + 2][i]));
    }
}

// The goals: the best tier 1.10 times libjpeg-turbo's best over the matrix and no row below
// it; SSE2 level with libjpeg-turbo forced to SSE2; portable 1.10 times it without SIMD.
void printGoals(const std::vector<Picture>& pictures, const std::vector<Tier>& ours,
                const Figures& med) {
    size_t best = ours.size() - 1, sse2 = std::min<size_t>(1, best), turbo = ours.size();
    struct Goal {
        const char* what;
        size_t a, b;
        double overall;
        bool everyRow;
    } goals[] = {{"best tier / turbo", best, turbo, 1.10, true},
                 {"sse2 / turbo forced to SSE2", sse2, turbo + 1, 1.0, false},
                 {"portable / turbo without SIMD", 0, turbo + 2, 1.10, false}};
    std::printf("\nover %zu pictures (best tier: %s)      total time  geo. mean  worst row\n",
                pictures.size(), ours[best].name);
    for (const Goal& g : goals) {
        Summary s = summarise(pictures, med[g.a], med[g.b]);
        bool met =
            s.total >= g.overall && s.geomean >= g.overall && (!g.everyRow || s.worst >= 1.0);
        std::printf("%-34s %10.2f %10.2f %10.2f (%s)  goal %.2f%s: %s\n", g.what, s.total,
                    s.geomean, s.worst, s.worstName.c_str(), g.overall,
                    g.everyRow ? ", every row 1.00" : "", met ? "met" : "SHORT");
    }
}

// The stage breakdown on the 1920x1080 pictures at quality 75 without restart markers.
void printStages(const std::vector<Picture>& pictures, const std::vector<Tier>& ours,
                 const Options& o) {
    std::printf(
        "\nour decoder by stage, ms per picture (entropy: decoding and dequantizing; idct: "
        "inverse DCT; colour: upsampling, conversion and writing rows)\n");
    std::printf("%-24s %-9s %8s %8s %5s %8s %5s %8s %5s\n", "picture", "tier", "whole", "entropy",
                "", "idct", "", "colour", "");
    for (const Picture& p : pictures) {
        if (p.width != 1920 || p.name.find("_q75") == std::string::npos ||
            p.name.find("_rst") != std::string::npos)
            continue;
        for (const Tier& t : ours)
            stageBreakdown(p, t, o.minMs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--peer" && i + 2 < argc)
            return runPeer(argv[i + 1], std::atof(argv[i + 2]));
        if (a == "--rounds" && i + 1 < argc)
            o.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--min-ms" && i + 1 < argc)
            o.minMs = std::atof(argv[++i]);
        else if (a == "--filter" && i + 1 < argc)
            o.filter = argv[++i];
        else if (a == "--no-stages")
            o.stages = false;
        else if (a == "--no-pin")
            o.pin = false;
    }
    if (o.pin)
        pinToOneProcessor();  // before the children start: they inherit it
    std::vector<Picture> pictures = makePictures(o.filter);
    if (pictures.empty()) {
        std::fprintf(stderr, "bench_jpeg: no picture matches \"%s\"\n", o.filter.c_str());
        return 1;
    }
    std::vector<Tier> ours = tiers();
    Peer peers[] = {{"turbo-sse2", "JSIMD_FORCESSE2"}, {"turbo-none", "JSIMD_FORCENONE"}};
    for (Peer& peer : peers) {
        if (!peer.start(o.filter, o.minMs)) {
            std::fprintf(stderr, "bench_jpeg: cannot start the %s process\n", peer.label);
            return 1;
        }
    }
    Figures med = measureMatrix(pictures, ours, peers, o);
    for (Peer& peer : peers)
        peer.stop();
    printMatrix(pictures, ours, med, o);
    printGoals(pictures, ours, med);
    if (o.stages)
        printStages(pictures, ours, o);
    return 0;
}
