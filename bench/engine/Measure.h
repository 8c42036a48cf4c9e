// What the engine benchmarks measure of this process: its CPU time, resident memory and
// threads, and percentiles of samples; and a way to measure in a fresh copy of the process.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <type_traits>
#include <vector>

namespace tespview::bench {

// User and system CPU of every thread of this process (the simulator runs in another).
inline double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

inline long residentKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

// The sample at fraction q (0.5 the median) of the sorted samples; 0 without samples.
inline double percentile(std::vector<double> samples, double q) {
    if (samples.empty()) {
        return 0;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = static_cast<std::size_t>(q * static_cast<double>(samples.size()));
    return samples[std::min(samples.size() - 1, at)];
}

// Runs measure() in a forked copy of this process and returns the figures it gave, so that
// memory and threads that an earlier measurement left to the allocator's and the thread
// library's caches do not flatter or burden a later one. Call it while this process has no
// other thread. nullopt when the copy failed or gave nothing.
template <class Figures, class F>
std::optional<Figures> measureInChild(F measure) {
    static_assert(std::is_trivially_copyable_v<Figures>);
    int fds[2];
    if (::pipe(fds) != 0) {
        return std::nullopt;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::optional<Figures> f = measure();
        const bool written =
            f && ::write(fds[1], &*f, sizeof *f) == static_cast<ssize_t>(sizeof *f);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    Figures f{};
    std::size_t got = 0;
    while (pid > 0 && got < sizeof f) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&f) + got, sizeof f - got);
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    if (pid > 0) {
        ::waitpid(pid, &status, 0);
    }
    if (pid <= 0 || got != sizeof f || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return f;
}

}  // namespace tespview::bench
