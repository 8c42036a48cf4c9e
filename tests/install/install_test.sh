#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small container against it twice:
# once through find_package(tespview), once through pkg-config.
set -euo pipefail
build=$1
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source_dir/consumer" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
ninja -C "$work/cmake" >/dev/null
"$work/cmake/consumer" | grep -q "consumer ok"
flags=$(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs tespview)
g++ -std=c++20 "$source_dir/consumer/main.cpp" -o "$work/pc" $flags
"$work/pc" | grep -q "consumer ok"
echo "installed package works through find_package and pkg-config"
