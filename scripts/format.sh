#!/usr/bin/env bash
# Formats the C++ sources with the tree's .clang-format; --check only reports the files whose
# layout differs (exit 1).
# Usage: scripts/format.sh [--check]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Every C and C++ source of the tree. Byte tables whose adjacent literals or columns carry meaning
# keep their hand layout between "clang-format off" and "clang-format on" comments.
mapfile -t files < <(git ls-files | grep -E '\.(h|hpp|c|cpp)$')
if [ "${1:-}" = --check ]; then
  clang-format --dry-run --Werror "${files[@]}"
else
  clang-format -i "${files[@]}"
fi
