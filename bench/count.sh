#!/usr/bin/env bash
# Instructions a file, counted (callgrind), so that progress shows on a noisy machine: the
# user-space instructions of `lorvane scan --dry-run --read-ahead 1` over a fixed generated
# tree divided by the files in the tree, and the same less the instructions of a scan of an
# empty folder (start-up and exit).
#
# Usage: bench/count.sh [--files 2000] [--lorvane PATH] [--build-dir DIR] [--corpus-dir DIR]
#                       [--shared DIR]
#   --files       files in the generated tree (seed 1)
#   --lorvane     the program to count (default: built in --build-dir)
#   --build-dir   Lorvane's build folder (configured RelWithDebInfo there when missing;
#                 default build-bench in the repository)
#   --corpus-dir  keep the generated tree there and reuse it on the next run
#   --shared      the folder of gen_corpus.py (default ../shared/bench beside the repository)
# Prints one line: "instructions a file: N, M without start-up (F files, T in all, S at start-up)".
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
shared=$root/../shared/bench
files=2000
lorvane=
build_dir=$root/build-bench
corpus_dir=
while [ $# -gt 0 ]; do
  case $1 in
    --files) files=$2; shift 2 ;;
    --lorvane) lorvane=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --corpus-dir) corpus_dir=$2; shift 2 ;;
    --shared) shared=$2; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "count.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

command -v valgrind >/dev/null || { echo "count.sh: needs valgrind (apt-get install valgrind)" >&2; exit 1; }
if [ -z "$lorvane" ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_BUILD_TESTS=OFF >&2
  fi
  cmake --build "$build_dir" --target lorvane -j"$(nproc)" >&2
  lorvane=$build_dir/app/lorvane
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lorvane-count.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
[ -n "$corpus_dir" ] || corpus_dir=$tmp
corpus=$corpus_dir/corpus-$files
if [ ! -d "$corpus" ]; then
  echo "generating $files files ..." >&2
  /usr/bin/python3 "$shared/gen_corpus.py" -n "$files" --seed 1 --out "$corpus" >&2
fi
mkdir -p "$tmp/empty"

# The total of instructions callgrind counted over every thread of one run.
count() {
  valgrind --tool=callgrind --callgrind-out-file="$tmp/out.%p" "$lorvane" scan --dry-run --read-ahead 1 "$1" \
    >/dev/null 2>"$tmp/valgrind.log"
  local total=0 n
  for f in "$tmp"/out.*; do
    n=$(sed -n 's/^totals: \([0-9]*\).*/\1/p' "$f")
    total=$((total + n))
  done
  rm -f "$tmp"/out.*
  echo "$total"
}

startup=$(count "$tmp/empty")
total=$(count "$corpus")
echo "instructions a file: $((total / files)), $(((total - startup) / files)) without start-up" \
  "($files files, $total in all, $startup at start-up)"
