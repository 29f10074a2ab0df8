#!/usr/bin/env bash
# Shared set-up for ./lorvane and ./test: installs missing Debian packages, then configures and
# builds one build tree. Usage: scripts/setup.sh BUILD_DIR [extra cmake args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1; shift

packages=(g++ cmake pkg-config qt6-base-dev libzip-dev zlib1g-dev libgtest-dev libgmock-dev
          libbenchmark-dev unzip python3-mutagen eyed3 imagemagick clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y --no-install-recommends "${missing[@]}" >&2 \
      || { apt-get update >&2 && apt-get install -y --no-install-recommends "${missing[@]}" >&2; }
  else
    echo "Lorvane needs these Debian packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

if [ ! -f "$top/$build_dir/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$top/$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >&2
fi
cmake --build "$top/$build_dir" --parallel "$(nproc)" >&2
