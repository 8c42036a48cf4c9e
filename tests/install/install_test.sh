#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a consumer would: checks that
# exactly the public surface installed, that each public header compiles alone, builds a
# container with its own platform/Dispatch.h through find_package and pkg-config, and builds
# and runs the C, C++ and Python examples against the installed simulator.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
source_dir=$2
version=$3
major=${version%%.*}
here=$source_dir/tests/install
work=$(mktemp -d)
sim_pid=""
cleanup() {
    if [[ -n "$sim_pid" ]]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "install test: $*" >&2
    exit 1
}
prefix=$work/prefix
strict=(-Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror)

cmake --install "$build" --prefix "$prefix" >/dev/null

# Exactly the public surface: the headers, the module, the decoder, the simulator, the tools
# with their completion and manual page, and the package files; no layer's library or header.
expected=$(sort <<EOF
bin/tespview
bin/tespview-simulator
include/tespview/Control.h
include/tespview/ModuleApi.h
include/tespview/Simulator.h
include/tespview/jpeg.h
include/tespview/types.h
lib/cmake/tespview/tespviewConfig.cmake
lib/cmake/tespview/tespviewConfigVersion.cmake
lib/cmake/tespview/tespviewTargets-CONFIG.cmake
lib/cmake/tespview/tespviewTargets.cmake
lib/libtespview-simulator.so
lib/libtespview-simulator.so.$major
lib/libtespview-simulator.so.$version
lib/libtespview_jpeg.a
lib/libtespviewctl.so
lib/libtespviewctl.so.$major
lib/libtespviewctl.so.$version
lib/pkgconfig/tespview-jpeg.pc
lib/pkgconfig/tespview-simulator.pc
lib/pkgconfig/tespview.pc
share/bash-completion/completions/tespview
share/man/man1/tespview.1
EOF
)
actual=$(cd "$prefix" && find . \( -type f -o -type l \) -not -path './share/doc/*' |
    sed -e 's|^\./||' -e 's|tespviewTargets-[a-z]*\.cmake$|tespviewTargets-CONFIG.cmake|' | sort)
if [[ "$actual" != "$expected" ]]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the installed files differ from the public surface (< expected, > installed)"
fi
for lib in libtespviewctl libtespview-simulator; do
    soname=$(readelf -d "$prefix/lib/$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ "$soname" == "$lib.so.$major" ]] || fail "$lib.so carries SONAME '$soname', not $lib.so.$major"
done

# Each public header compiles on its own with only the prefix on the include path; the C
# interface as C too.
for header in "$prefix"/include/tespview/*.h; do
    name=tespview/$(basename "$header")
    echo "#include <$name>" | g++ -std=c++20 "${strict[@]}" -fsyntax-only -I"$prefix/include" -x c++ - ||
        fail "$name does not compile alone"
done
echo "#include <tespview/ModuleApi.h>" |
    gcc -std=c99 -Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$prefix/include" -x c - ||
    fail "tespview/ModuleApi.h does not compile as C"

# A container with a platform/Dispatch.h of its own, through find_package and pkg-config.
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    "-DCMAKE_CXX_FLAGS=${strict[*]}" >/dev/null
ninja -C "$work/consumer" >/dev/null
"$work/consumer/consumer" | grep -qx "consumer ok 7" || fail "the find_package consumer failed"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
read -ra flags <<<"$(pkg-config --cflags --libs tespview tespview-simulator tespview-jpeg)"
g++ -std=c++20 "${strict[@]}" -I"$here/consumer" "$here/consumer/main.cpp" -o "$work/pc" \
    "${flags[@]}" -Wl,-rpath,"$prefix/lib"
"$work/pc" | grep -qx "consumer ok 7" || fail "the pkg-config consumer failed"

# The examples, against the installed simulator program.
"$prefix/bin/tespview-simulator" --port 0 >"$work/sim.out" &
sim_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on .*:\([0-9]*\)$/\1/p' "$work/sim.out")
    [[ -n "$port" ]] && break
    sleep 0.1
done
[[ -n "$port" ]] || fail "the installed simulator did not start"

read -ra cflags <<<"$(pkg-config --cflags --libs tespview)"
gcc -std=c99 -Wall -Wextra -Wpedantic -Werror "$source_dir/examples/c/snapshot.c" \
    -o "$work/snapshot-c" "${cflags[@]}" -Wl,-rpath,"$prefix/lib"
"$work/snapshot-c" 127.0.0.1 "$port" "$work/c.jpg" >/dev/null
[[ "$(head -c 2 "$work/c.jpg" | od -An -tx1 | tr -d ' ')" == "ffd8" ]] ||
    fail "the C example saved no JPEG picture"
# A picture it cannot write ends it with status 1, its session closed, not in a crash.
status=0
"$work/snapshot-c" 127.0.0.1 "$port" "$work/missing/c.jpg" >/dev/null 2>&1 || status=$?
[[ $status == 1 ]] || fail "the C example ended with status $status on an unwritable file, not 1"

cmake -S "$source_dir/examples/cpp" -B "$work/cpp" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    "-DCMAKE_CXX_FLAGS=${strict[*]}" >/dev/null
ninja -C "$work/cpp" >/dev/null
"$work/cpp/snapshot" "$work/cpp-server.jpg" 127.0.0.1 "$port" >/dev/null
"$work/cpp/snapshot" "$work/cpp-own.jpg" >/dev/null # with its own simulator in process
for picture in cpp-server cpp-own; do
    [[ "$(head -c 2 "$work/$picture.jpg" | od -An -tx1 | tr -d ' ')" == "ffd8" ]] ||
        fail "the C++ example saved no JPEG picture ($picture)"
done
# The Python example through the package as pip installs it into the prefix, which then finds
# the module in the prefix's library folder (a copy of the source keeps pip's build files out
# of the tree).
site=$prefix/lib/python3/dist-packages
cp -r "$source_dir/python" "$work/python-src"
/usr/bin/python3 -m pip install --no-build-isolation --no-index --quiet --target "$site" \
    "$work/python-src" || fail "pip cannot install the Python package offline"
env -u TESPVIEW_MODULE TESPVIEW_REGISTRY="$work/registry.reg" PYTHONPATH="$site" \
    PATH="$prefix/bin:$PATH" /usr/bin/python3 "$source_dir/examples/python/save_picture.py" \
    "$work/py.jpg" >/dev/null || fail "the Python example failed"
[[ "$(head -c 2 "$work/py.jpg" | od -An -tx1 | tr -d ' ')" == "ffd8" ]] ||
    fail "the Python example saved no JPEG picture"
echo "installed: the public surface only; consumers and examples work from the prefix"
