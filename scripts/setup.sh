#!/usr/bin/env bash
# Shared set-up for ./lorvane and ./test: installs missing Debian packages, then configures and
# builds one build tree, quietly unless the build fails.
# Usage: [LORVANE_TARGET=target] scripts/setup.sh BUILD_DIR [extra cmake args...]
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

log="$top/$build_dir.log"
if [ ! -f "$top/$build_dir/CMakeCache.txt" ]; then
  echo "Configuring $build_dir..." >&2
  cmake -S "$top" -B "$top/$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$log" 2>&1 \
    || { cat "$log" >&2; exit 1; }
fi
target=()
[ -n "${LORVANE_TARGET:-}" ] && target=(--target "$LORVANE_TARGET")
cmake --build "$top/$build_dir" --parallel "$(nproc)" "${target[@]}" >"$log" 2>&1 \
  || { cat "$log" >&2; echo "Build failed (log: $log)" >&2; exit 1; }
