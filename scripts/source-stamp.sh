#!/usr/bin/env bash
# Prints one line that changes whenever any file of the source tree changes, appears, goes or
# is renamed (build trees, their logs and .git left out): a hash of every file's name and content.
# Usage: scripts/source-stamp.sh [SOURCE_DIR]
set -euo pipefail
top=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$top"
find . \( -path ./.git -o -path './build*' \) -prune -o -type f -print0 | LC_ALL=C sort -z |
  xargs -0 -r md5sum | md5sum | cut -d' ' -f1
