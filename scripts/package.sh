#!/usr/bin/env bash
# Builds the Debian package lorvane_<version>_<arch>.deb and its debug symbols
# lorvane-dbgsym_<version>_<arch>.ddeb from a build tree of their own (build-package/, without
# tests or benchmarks), and prints their paths.
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: build-package/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
LORVANE_PACKAGES=package "$top/scripts/setup.sh" build-package
out=${1:-$top/build-package}
mkdir -p "$out"
cpack --config "$top/build-package/CPackConfig.cmake" -B "$out" >"$top/build-package.log" 2>&1 \
  || { cat "$top/build-package.log" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
ls -1 "$out"/lorvane_*.deb "$out"/lorvane-dbgsym_*.ddeb
