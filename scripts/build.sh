#!/usr/bin/env bash
# Configures and builds one flavour of the project into build-FLAVOUR (or build for "normal").
# Usage: scripts/build.sh normal|asan|tsan|fuzz [ninja targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
shift || true

case "$flavour" in
normal) dir=build; args=() ;;
asan) dir=build-asan; args=(-DTESPVIEW_SANITIZE="address;undefined" -DTESPVIEW_BUILD_BENCH=OFF) ;;
tsan) dir=build-tsan; args=(-DTESPVIEW_SANITIZE=thread -DTESPVIEW_BUILD_BENCH=OFF) ;;
fuzz) dir=build-fuzz
    args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTESPVIEW_BUILD_FUZZ=ON
          -DTESPVIEW_BUILD_TESTS=OFF -DTESPVIEW_BUILD_BENCH=OFF -DTESPVIEW_SANITIZE="address;undefined") ;;
*) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
ninja -C "$root/$dir" "$@"
echo "$root/$dir"
