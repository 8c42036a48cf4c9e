#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, skipping those
# already present. Run as root (or with sudo available).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
    libfreetype-dev libfontconfig-dev fonts-dejavu-core
    libturbojpeg0-dev libcurl4-openssl-dev
    tinyproxy ffmpeg python3 python3-pytest python3-setuptools python3-pip
    clang libclang-rt-14-dev
    libjpeg62-turbo-dev
    doxygen
    nlohmann-json3-dev help2man bash-completion
    libcpp-httplib-dev chromium chromium-driver python3-selenium
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=""
    if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
    echo "setup: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
