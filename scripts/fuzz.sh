#!/usr/bin/env bash
# Fuzzes the reader with libFuzzer: builds the fuzz targets with clang in build-fuzz, writes the
# seed corpora and runs each target for its share of the time. Exits non-zero on any finding
# (crash, leak, hang, undefined behaviour, an allocation the input does not justify); the input
# that caused it is kept in build-fuzz/findings/.
# Usage: scripts/fuzz.sh [SECONDS]            both targets, SECONDS in all (default 120)
#        scripts/fuzz.sh --runs N [SECONDS]   the tag target for N executions, then the image
#                                             target for SECONDS (default 120)
#        scripts/fuzz.sh --coverage           replays the seeds, the kept corpus and the corpus of
#                                             build-fuzz through targets built with source
#                                             coverage (build-coverage) and prints line, function
#                                             and branch figures of the reader per file and in total
#        scripts/fuzz.sh --merge              rewrites fuzz/corpus.tar.xz as the inputs of the kept
#                                             corpus and build-fuzz/corpus that reach what the
#                                             seeds do not
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-fuzz"
# The corpus kept in the repository, what earlier runs found beyond the seeds: one archive of
# container/ and imagedim/, unpacked into a build tree for each run.
archive="$top/fuzz/corpus.tar.xz"

# unpack DIR: the kept corpus, afresh, in DIR/container and DIR/imagedim.
unpack() {
  rm -rf "$1"
  mkdir -p "$1"
  tar -xJf "$archive" -C "$1"
}

# pack DIR: the archive rewritten from DIR/container and DIR/imagedim; the same inputs give the
# same bytes.
pack() {
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=u=rwX,go=rX --format=gnu \
    -C "$1" -cf - container imagedim | xz -9e -T1 >"$archive.new"
  mv "$archive.new" "$archive"
}

# configure DIR CMAKE_ARGS...: a clang build tree for the fuzz targets, once.
configure() {
  local dir=$1
  shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$top" -B "$dir" -DLORVANE_FUZZ=ON -DLORVANE_BUILD_TESTS=OFF \
      -DLORVANE_BUILD_BENCH=OFF "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log" >&2; exit 1; }
    rm -f "$dir.configure.log"
  fi
  cmake --build "$dir" --parallel "$(nproc)" \
    --target lorvane_fuzz_container lorvane_fuzz_imagedim lorvane_fuzz_seeds >"$dir/build.log" 2>&1 \
    || { cat "$dir/build.log" >&2; exit 1; }
}

if [ "${1:-}" = --coverage ]; then
  for tool in clang++ llvm-profdata-14 llvm-cov-14; do
    command -v $tool >/dev/null || { echo "fuzz.sh --coverage needs clang and llvm-14" >&2; exit 1; }
  done
  echo "== fuzz coverage =="
  cov="$top/build-coverage"
  configure "$cov" -DCMAKE_BUILD_TYPE=Debug -DLORVANE_FUZZ_COVERAGE=ON
  rm -rf "$cov/seeds" "$cov/profiles"
  kept="$cov/kept"
  unpack "$kept"
  "$cov/fuzz/lorvane_fuzz_seeds" "$cov/seeds/container" "$cov/seeds/imagedim"
  for target in container imagedim; do
    # -runs=0 runs every input of the folders once and stops.
    inputs=("$cov/seeds/$target" "$kept/$target")
    [ -d "$build/corpus/$target" ] && inputs+=("$build/corpus/$target")
    LLVM_PROFILE_FILE="$cov/profiles/$target.profraw" "$cov/fuzz/lorvane_fuzz_$target" -runs=0 -artifact_prefix="$cov/" \
      "${inputs[@]}" >"$cov/$target.replay.log" 2>&1 || { tail -30 "$cov/$target.replay.log" >&2; exit 1; }
    for folder in "${inputs[@]}"; do
      echo "$target: $(find "$folder" -type f | wc -l) inputs of ${folder#"$top/"} replayed"
    done
  done
  llvm-profdata-14 merge -sparse "$cov"/profiles/*.profraw -o "$cov/corpus.profdata"
  objects=("$cov/fuzz/lorvane_fuzz_container" -object "$cov/fuzz/lorvane_fuzz_imagedim" -instr-profile="$cov/corpus.profdata")
  llvm-cov-14 export "${objects[@]}" >"$cov/coverage.json" 2>/dev/null
  llvm-cov-14 show "${objects[@]}" >"$cov/coverage.txt" 2>/dev/null
  python3 "$top/fuzz/coverage_summary.py" "$cov/coverage.json" "$cov/coverage.txt" "$top/fuzz/coverage-accessors.txt"
  echo "Line by line: $cov/coverage.txt"
  exit 0
fi

if [ "${1:-}" = --merge ]; then
  echo "== fuzz corpus merge =="
  configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  kept="$build/kept"
  unpack "$kept"
  "$build/fuzz/lorvane_fuzz_seeds" "$work/seeds/container" "$work/seeds/imagedim"
  for target in container imagedim; do
    mkdir -p "$kept/$target" "$build/corpus/$target"
    # A merge keeps every input of its first folder, then only inputs that add coverage to it:
    # starting from the seeds, what it adds is what they do not reach.
    cp -r "$work/seeds/$target" "$work/merged-$target"
    "$build/fuzz/lorvane_fuzz_$target" -merge=1 "$work/merged-$target" "$kept/$target" "$build/corpus/$target" \
      >"$work/$target.log" 2>&1 || { tail -30 "$work/$target.log" >&2; exit 1; }
    (cd "$work/seeds/$target" && find . -type f -exec rm -f "$work/merged-$target/{}" \;)
    rm -rf "$kept/$target"
    mv "$work/merged-$target" "$kept/$target"
    echo "$target: $(find "$kept/$target" -type f | wc -l) inputs kept"
  done
  pack "$kept"
  echo "written: ${archive#"$top/"}"
  exit 0
fi

runs=
if [ "${1:-}" = --runs ]; then
  runs=${2:?--runs needs a number}
  shift 2
fi
seconds=${1:-120}

if ! command -v clang++ >/dev/null; then
  echo "fuzz.sh needs clang and libFuzzer: sudo apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi

echo "== fuzz =="
configure "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

rm -rf "$build/seeds"
"$build/fuzz/lorvane_fuzz_seeds" "$build/seeds/container" "$build/seeds/imagedim"
# Real-world samples join the seeds when LORVANE_REALWORLD_SAMPLES names their folder (the one
# the tests read).
realworld=${LORVANE_REALWORLD_SAMPLES:-}
if [ -n "$realworld" ] && [ -d "$realworld" ]; then
  cp "$realworld"/* "$build/seeds/container/"
fi
mkdir -p "$build/corpus/container" "$build/corpus/imagedim" "$build/findings" "$build/logs"
kept="$build/kept"
unpack "$kept"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz TARGET MAX_LEN LIMIT: LIMIT is -max_total_time=S or -runs=N.
fuzz() {
  local target=$1 max_len=$2 limit=$3
  local log="$build/logs/$target.log"
  echo "-- $target ($limit)"
  # An allocation above 64 MB from an input of at most max_len bytes is a declared size taken
  # on trust; a unit slower than 10 s is a hang. New inputs go to the first folder only.
  if "$build/fuzz/lorvane_fuzz_$target" "$build/corpus/$target" "$build/seeds/$target" "$kept/$target" \
      "$limit" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" >"$log" 2>&1; then
    grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -3 "$log"
  else
    echo "FINDING in $target: the input is in $build/findings/; log $log" >&2
    grep -A60 -E '^(==[0-9]+==ERROR|.*runtime error|==[0-9]+== ERROR|ALARM|.*out-of-memory|.*malloc\(|.*differs|.*did not|.*found none|.*found something else)' \
      "$log" | head -80 >&2 || tail -60 "$log" >&2
    return 1
  fi
}

status=0
if [ -n "$runs" ]; then
  fuzz container 4096 -runs="$runs" || status=1
  fuzz imagedim 4096 -max_total_time="$seconds" || status=1
else
  fuzz container 4096 -max_total_time=$((seconds * 3 / 4)) || status=1
  fuzz imagedim 4096 -max_total_time=$((seconds - seconds * 3 / 4)) || status=1
fi
exit $status
