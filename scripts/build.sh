#!/usr/bin/env bash
# Configures and builds one flavour of the project into build-FLAVOUR (or build for "normal").
# Usage: scripts/build.sh normal|asan|tsan|fuzz|release|clang [ninja targets...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
flavour=${1:-normal}
shift || true

# Warnings are errors in every flavour but release. Line tables only (-g1): stack traces keep file and
# line, and builds stay quick on small machines. Instrumented builds use -O1, which compiles
# in about half the time under the sanitizers, and keep assertions on, so that the tests run
# with them; GCC's -O1 flow analysis raises two false alarms that stay warnings there.
optimised=(-DTESPVIEW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
instrumented=(-DTESPVIEW_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
              -DTESPVIEW_BUILD_BENCH=OFF)
gcc_o1=("-DCMAKE_CXX_FLAGS=-Wno-error=format-truncation -Wno-error=stringop-overflow"
        "-DCMAKE_C_FLAGS=-Wno-error=format-truncation -Wno-error=stringop-overflow")
case "$flavour" in
normal) dir=build; args=("${optimised[@]}") ;;
asan) dir=build-asan; args=("${instrumented[@]}" "${gcc_o1[@]}" -DTESPVIEW_SANITIZE="address;undefined") ;;
tsan) dir=build-tsan; args=("${instrumented[@]}" "${gcc_o1[@]}" -DTESPVIEW_SANITIZE=thread) ;;
fuzz) dir=build-fuzz
    args=("${instrumented[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          -DTESPVIEW_BUILD_FUZZ=ON -DTESPVIEW_BUILD_TESTS=OFF -DTESPVIEW_SANITIZE="address;undefined") ;;
# A packager's configure: Release (-O3) with nothing else, warnings left as warnings.
release) dir=build-release; args=(-DCMAKE_BUILD_TYPE=Release) ;;
clang) dir=build-clang
    args=(-DTESPVIEW_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang
          -DCMAKE_CXX_COMPILER=clang++) ;;
*) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$root/$dir" -G Ninja "${args[@]}" >/dev/null
ninja -C "$root/$dir" "$@"
echo "$root/$dir"
