#!/usr/bin/env bash
# Shared set-up for ./lorvane, ./test and scripts/package.sh: installs missing Debian packages,
# then configures and builds one build tree, quietly unless the build fails. With LORVANE_TARGET
# it builds only that target, and does nothing at all while the sources, this script, the
# arguments and the target's files are as they were after its last successful run.
# LORVANE_PACKAGES picks what to install: build (building and running), package (also the
# packaging tools) or test (also the test, fuzz and fixture tools; builds the tests too).
# Usage: [LORVANE_TARGET=target] [LORVANE_PACKAGES=build|package|test] scripts/setup.sh BUILD_DIR [cmake args...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$1; shift
target=${LORVANE_TARGET:-}
kind=${LORVANE_PACKAGES:-build}

packages=(g++ cmake pkg-config qt6-base-dev libzip-dev zlib1g-dev)
[ "$kind" = build ] || packages+=(dpkg-dev file)
[ "$kind" = test ] && packages+=(libgtest-dev libgmock-dev libbenchmark-dev unzip python3-mutagen eyed3
                                 imagemagick clang libclang-rt-14-dev xvfb openbox x11-utils lintian
                                 appstream desktop-file-utils bash-completion fish man-db groff-base
                                 id3v2 kid3-cli ffmpeg locales llvm-14 clang-format xz-utils libarchive-tools)

# A tree set up without the test packages cannot build the tests; ./test switches them on.
configure_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$kind" = test ]; then
  configure_args+=(-DLORVANE_BUILD_TESTS=ON -DLORVANE_BUILD_BENCH=ON)
else
  configure_args+=(-DLORVANE_BUILD_TESTS=OFF -DLORVANE_BUILD_BENCH=OFF)
fi
configure_args+=("$@")

# The sources are hashed before the build, so that an edit made while it runs is seen next time.
stamp_file="$top/$build_dir/.setup-stamp-$target"
sources=$([ -z "$target" ] || "$top/scripts/source-stamp.sh" "$top")
stamp() {
  echo "$sources $kind ${configure_args[*]} $target"
  stat -c '%n %s %Y' "$top/$build_dir/app/$target"* 2>/dev/null || true
}
if [ -n "$target" ] && [ -f "$stamp_file" ] && [ "$(stamp)" = "$(cat "$stamp_file")" ]; then
  exit 0
fi
rm -f "$stamp_file"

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

# ./lorvane builds in whatever tree it finds; ./test and packaging configure theirs as they need.
log="$top/$build_dir.log"
args_file="$top/$build_dir/.setup-args"
if [ ! -f "$top/$build_dir/CMakeCache.txt" ] ||
   { [ "$kind" != build ] && [ "${configure_args[*]}" != "$(cat "$args_file" 2>/dev/null)" ]; }; then
  echo "Configuring $build_dir..." >&2
  cmake -S "$top" -B "$top/$build_dir" "${configure_args[@]}" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
  echo "${configure_args[*]}" >"$args_file"
fi
cmake --build "$top/$build_dir" --parallel "$(nproc)" ${target:+--target "$target"} >"$log" 2>&1 \
  || { cat "$log" >&2; echo "Build failed (log: $log)" >&2; exit 1; }
[ -z "$target" ] || stamp >"$stamp_file"
