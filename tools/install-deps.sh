#!/usr/bin/env bash
# Installs the Debian packages the build needs. Usage: install-deps.sh [native|all]
#   native: compiler, CMake, Ninja, GoogleTest, Google Benchmark, clang with libFuzzer
#   all:    also the MinGW-w64 cross compiler (posix threads) and wine for the Windows tests, with
#           a virtual X server, its tools, ImageMagick and wine's fonts for the dialog test
set -euo pipefail

want=${1:-all}
native=(cmake ninja-build g++ googletest libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev)
windows=(g++-mingw-w64-x86-64-posix wine wine64 xvfb x11-apps imagemagick fonts-wine)

packages=("${native[@]}")
[ "$want" = all ] && packages+=("${windows[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root: apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# --no-install-recommends keeps the win32-thread MinGW variant (which lacks std::mutex) away.
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
