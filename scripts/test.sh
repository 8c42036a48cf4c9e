#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: a normal build, an
# AddressSanitizer and UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the
# threaded tests, and a short run of every fuzzer over its seed corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/setup.sh"
jobs=$(nproc)
fuzz_seconds=${TESPVIEW_FUZZ_SECONDS:-30}

echo "== normal build"
scripts/build.sh normal >/dev/null
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== address and undefined-behaviour sanitizers"
scripts/build.sh asan >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== thread sanitizer (threaded tests)"
scripts/build.sh tsan >/dev/null
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threaded

echo "== fuzzers (${fuzz_seconds}s each)"
scripts/build.sh fuzz >/dev/null
while IFS='|' read -r name corpus; do
    [[ -n "$name" ]] || continue
    work=$(mktemp -d)
    [[ -d "$corpus" ]] && cp -r "$corpus"/. "$work"/
    echo "-- $(basename "$name")"
    "$name" -max_total_time="$fuzz_seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=0 "$work" 2>&1 | tail -2 || {
        echo "fuzzer $name failed" >&2; exit 1; }
    rm -rf "$work"
done < build-fuzz/fuzzers.txt
echo "== all tests passed"
