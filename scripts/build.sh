#!/usr/bin/env bash
# Configures and builds one flavour of the project into build-FLAVOUR (or build for "normal").
# Usage: scripts/build.sh normal|asan|tsan|fuzz [ninja targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
shift || true

# Line tables only (-g1): stack traces keep file and line, and builds stay quick on small
# machines.
optimised=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
instrumented=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
              "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DTESPVIEW_BUILD_BENCH=OFF)
case "$flavour" in
normal) dir=build; args=("${optimised[@]}") ;;
asan) dir=build-asan; args=("${instrumented[@]}" -DTESPVIEW_SANITIZE="address;undefined") ;;
tsan) dir=build-tsan; args=("${instrumented[@]}" -DTESPVIEW_SANITIZE=thread) ;;
fuzz) dir=build-fuzz
    args=("${instrumented[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DTESPVIEW_BUILD_FUZZ=ON -DTESPVIEW_BUILD_TESTS=OFF -DTESPVIEW_SANITIZE="address;undefined") ;;
*) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
ninja -C "$root/$dir" "$@"
echo "$root/$dir"
