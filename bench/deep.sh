#!/usr/bin/env bash
# Time a folder costs at depth: `lorvane scan --dry-run --list` over chains of folders DEPTHS
# deep, one file with an unknown frame every 1,000 levels; prints the seconds of each scan and
# the microseconds a level, which stay flat when a folder costs the same at any depth.
#
# Usage: bench/deep.sh [--lorvane PATH] [DEPTHS...]   (default 1000 2000 4000 8000)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
lorvane=$here/../build/app/lorvane
if [ "${1:-}" = --lorvane ]; then lorvane=$2; shift 2; fi
depths=("$@")
[ ${#depths[@]} -gt 0 ] || depths=(1000 2000 4000 8000)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# One ID3v2.3 tag holding an unknown frame "XXXX".
tag=$(printf 'ID3\x03\x00\x00\x00\x00\x00\x14XXXX\x00\x00\x00\x0a\x00\x00abcdefghij' | base64 -w0)

for depth in "${depths[@]}"; do
  tree=$work/t$depth
  mkdir "$tree"
  python3 - "$tree" "$depth" "$tag" <<'PY'
import base64, os, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
tag = base64.b64decode(sys.argv[3])
for level in range(int(sys.argv[2])):
    if level % 1000 == 999:
        out = os.open("deep.mp3", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
        os.write(out, tag)
        os.close(out)
    os.mkdir("d", dir_fd=fd)
    child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
    os.close(fd)
    fd = child
os.close(fd)
PY
  start=$(date +%s.%N)
  "$lorvane" scan --dry-run --list "$tree" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v d="$depth" -v s="$start" -v e="$end" \
    'BEGIN { t = e - s; printf "%6d levels: %7.2f s, %6.1f us a level\n", d, t, t * 1e6 / d }'
  rm -rf "$tree"
done
