#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a normal build, an
# AddressSanitizer and UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the
# threaded tests, and a short run of every fuzzer over its seed corpus. The instrumented
# builds keep assertions on. Last, the libraries and programs are built as a packager would
# (Release, plain flags: it must build without a warning and install) and with clang at -O3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
jobs=$(nproc)
fuzz_seconds=${TESPVIEW_FUZZ_SECONDS:-15}

echo "== normal build"
scripts/build.sh normal >/dev/null
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== API reference (a warning fails it)"
ninja --quiet -C build docs

echo "== address and undefined-behaviour sanitizers, assertions on"
scripts/build.sh asan >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== thread sanitizer (threaded tests), assertions on"
scripts/build.sh tsan >/dev/null
# Libraries from Debian are not instrumented: what their own code does to memory is not
# judged, their locks still count.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threaded

echo "== fuzzers (${fuzz_seconds}s each, ${jobs} at a time)"
scripts/build.sh fuzz fuzzers >/dev/null
export fuzz_seconds
run_fuzzer() {
    local name=${1%%|*} corpus=${1#*|} work log
    work=$(mktemp -d)
    log=$(mktemp)
    if [[ -n "$corpus" && -d "$corpus" ]]; then cp -r "$corpus"/. "$work"/; fi
    if "$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" >"$log" 2>&1; then
        echo "-- $(basename "$name"): $(grep -E '^#[0-9]+' "$log" | tail -1 | cut -c1-60)"
        rm -rf "$work" "$log"
    else
        echo "-- $(basename "$name") FAILED:" >&2
        tail -40 "$log" >&2
        rm -rf "$work" "$log"
        return 1
    fi
}
export -f run_fuzzer
{ grep -v '^$' build-fuzz/fuzzers.txt || true; } | xargs -r -d '\n' -P "$jobs" -I{} bash -c 'run_fuzzer "$1"' _ {}

echo "== packager's build: Release, plain flags"
log=$(mktemp)
if ! scripts/build.sh release installable >"$log" 2>&1 || grep -q 'warning:' "$log"; then
    grep -B2 -A8 -E 'warning:|error:' "$log" >&2 || tail -40 "$log" >&2
    echo "the packager's build failed or warned" >&2
    exit 1
fi
rm -f "$log"
prefix=$(mktemp -d)
cmake --install build-release --prefix "$prefix" >/dev/null
rm -rf "$prefix"

echo "== clang -O3 build, warnings are errors"
scripts/build.sh clang installable >/dev/null
echo "== all tests passed"
