#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format; --check only reports the files whose
# layout differs (exit 1).
# Usage: scripts/format.sh [--check]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The folders kept in the format; the rest of the tree joins them once it is formatted. The
# case tables of the reader's tests keep their one-case-per-line layout by hand.
folders=(mediainfo id3 imagedim tests/support tests/consumer)
mapfile -t files < <(git ls-files -- "${folders[@]}" | grep -E '\.(h|cpp)$')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
