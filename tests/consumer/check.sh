#!/usr/bin/env bash
# Configures the reader alone (no Qt), installs its "reader" component into a temporary prefix,
# and builds and runs a small program against the installed package.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$top" -B "$work/reader" -DLORVANE_BUILD_APP=OFF -DLORVANE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
  >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
if grep -q "Qt6" "$work/reader/CMakeCache.txt"; then echo "reader-only configuration looked for Qt" >&2; exit 1; fi
cmake --build "$work/reader" --parallel "$(nproc)" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
cmake --install "$work/reader" --component reader --prefix "$work/prefix" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
cmake -S "$top/tests/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/log" 2>&1 \
  && cmake --build "$work/consumer" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
printf 'ID3\x03\x00\x00\x00\x00\x00\x0bTXYZ\x00\x00\x00\x01\x00\x00\x00' >"$work/a.mp3"
expected="$work/a.mp3: ID3v3.0 [TXYZ]"
actual=$("$work/consumer/consumer" "$work/a.mp3")
[ "$actual" = "$expected" ] || { echo "consumer printed: $actual, expected: $expected" >&2; exit 1; }
echo "reader package: configured without Qt, installed, consumed"
