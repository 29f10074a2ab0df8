#!/usr/bin/env bash
# Lorvane side by side with the I/O floor, the parallel I/O floor and its peers, on generated
# trees of 5,000, 20,000 and 80,000 files: time with a warm and a cold page cache, on the
# local disk and on a simulated network share, peak memory, the cost of the archive against
# Deflate alone, and the memory a 16 MB picture adds; then, counted rather than timed, the
# instructions a file over a fixed 2,000-file tree (bench/count.sh) and the reader's
# microbenchmark; last, each target against what the run measured.
#
# Usage: bench/run.sh [--sizes 5000,20000,80000] [--runs 5] [--cold-runs 3] [--share-runs 1]
#                     [--latency 500] [--build-dir DIR] [--corpus-dir DIR] [--shared DIR]
#                     [--no-mutagen] [--keep]
#   --sizes       numbers of files, comma separated
#   --runs        warm rounds per size (every round runs each command once, so the commands
#                 take turns and drift on the machine falls on all of them alike)
#   --cold-runs   cold rounds per size (page cache dropped before each command; needs root)
#   --share-runs  cold rounds per size on the network share (slowfs over the tree; needs root,
#                 /dev/fuse and Debian's fuse3 and libfuse3-dev; skipped where missing)
#   --latency     the share's latency per request, in microseconds
#   --build-dir   Lorvane's build folder (configured RelWithDebInfo there when missing;
#                 default build-bench in the repository)
#   --corpus-dir  keep the generated trees there and reuse them on the next run
#   --no-mutagen  leave out the mutagen peer (the slowest)
#   --shared      the folder of the workload and the baselines (gen_corpus.py, floor.c, pfloor.c,
#                 slowfs.c, build.sh; default ../shared/bench beside the repository)
#   --keep        keep the temporary folder (archives, hyperfine exports) and print its path
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
shared=$root/../shared/bench

sizes=5000,20000,80000
runs=5
cold_runs=3
share_runs=1
latency=500
in_flight=16
build_dir=$root/build-bench
corpus_dir=
mutagen=1
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --cold-runs) cold_runs=$2; shift 2 ;;
    --share-runs) share_runs=$2; shift 2 ;;
    --latency) latency=$2; shift 2 ;;
    --shared) shared=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --corpus-dir) corpus_dir=$2; shift 2 ;;
    --no-mutagen) mutagen=0; shift ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
shared=$(cd "$shared" && pwd)

# The corpus generator writes its templates with real taggers; the baselines need TagLib.
need_pkgs=
for p in python3-mutagen eyed3 id3v2 kid3-cli ffmpeg lame sox libtag1-dev pkg-config hyperfine valgrind; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || need_pkgs="$need_pkgs $p"
done
if [ -n "$need_pkgs" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y $need_pkgs
  else
    echo "run.sh: missing Debian packages:$need_pkgs (sudo apt-get install$need_pkgs)" >&2
    exit 1
  fi
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lorvane-bench.XXXXXX")
share=$tmp/share
cleanup() {
  mountpoint -q "$share" 2>/dev/null && fusermount3 -u "$share"
  if [ "$keep" = 1 ]; then echo "keeping $tmp" >&2; else rm -rf "$tmp"; fi
}
trap cleanup EXIT
[ -n "$corpus_dir" ] || corpus_dir=$tmp
mkdir -p "$corpus_dir"

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLORVANE_BUILD_TESTS=OFF >&2
fi
cmake --build "$build_dir" --target lorvane lorvane_count_walk -j"$(nproc)" >&2
lorvane=$build_dir/app/lorvane
count_walk=$build_dir/bench/lorvane_count_walk
sh "$shared/build.sh" "$tmp/bin" >&2
floor=$tmp/bin/floor
pfloor="$tmp/bin/pfloor $in_flight"
taglib=$tmp/bin/taglib_walk
slowfs=$tmp/bin/slowfs

# Deflate alone at zlib level 6, one stream per sample, over the bytes the archive stores.
cat >"$tmp/deflate6.py" <<'EOF'
import sys, zlib
total = packed = 0
for line in open(sys.argv[1], encoding="utf-8", errors="surrogateescape"):
    size, path = line.rstrip("\n").split("\t", 1)
    with open(path, "rb") as f:
        data = f.read(int(size))
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    packed += len(c.compress(data)) + len(c.flush())
    total += len(data)
print("deflate6: bytes=%d packed=%d" % (total, packed))
EOF

# One tagged file whose tag holds a picture of the given size, and one with a small tag.
cat >"$tmp/picture.py" <<'EOF'
import os, random, struct, sys
out, size = sys.argv[1], int(sys.argv[2])
def frame(fid, body): return fid + struct.pack(">I", len(body)) + b"\0\0" + body
def syncsafe(n): return bytes(((n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127))
rnd = random.Random(1)
picture = b"\xff\xd8\xff\xe0" + bytes(rnd.getrandbits(8) for _ in range(min(size, 65536)))
picture = (picture * (size // len(picture) + 1))[:size]
body = frame(b"TIT2", b"\0Title") + frame(b"APIC", b"\0image/jpeg\0\3\0" + picture) + b"\0" * 1024
audio = (b"\xff\xfb\x90\x64" + b"\0" * 413) * 20
with open(out, "wb") as f:
    f.write(b"ID3\3\0\0" + syncsafe(len(body)) + body + audio)
EOF

# Prints the median seconds of each command over every hyperfine export given: wall clock,
# then system time.
cat >"$tmp/medians.py" <<'EOF'
import json, statistics, sys
times, system = {}, {}
for path in sys.argv[1:]:
    for r in json.load(open(path))["results"]:
        times.setdefault(r["command"], []).extend(r["times"])
        system.setdefault(r["command"], []).append(r["system"])
for command, t in times.items():
    print("%s\t%.4f\t%.4f" % (command, statistics.median(t), statistics.median(system[command])))
EOF

peak_kib() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }

can_drop=0
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then can_drop=1; fi
can_share=0
if [ "$can_drop" = 1 ] && [ -x "$slowfs" ] && [ -c /dev/fuse ] && command -v fusermount3 >/dev/null; then
  can_share=1
else
  echo "network share skipped: needs root, /dev/fuse, fuse3 and libfuse3-dev" >&2
fi
drop="sync; echo 3 > /proc/sys/vm/drop_caches"

results=$tmp/results.tsv
: >"$results"
for n in ${sizes//,/ }; do
  corpus=$corpus_dir/corpus-$n
  if [ ! -d "$corpus" ]; then
    echo "generating $n files ..." >&2
    /usr/bin/python3 "$shared/gen_corpus.py" -n "$n" --seed 1 --out "$corpus" >&2
  fi
  work=$tmp/size-$n
  mkdir -p "$work"
  out=$work/archive

  # The samples a scan stores and the bytes of each (the file's first TagEnd bytes).
  "$lorvane" scan --dry-run --list "$corpus" | grep -P '\t' | cut -f1 >"$work/samples.txt" || true
  : >"$work/manifest.tsv"
  if [ -s "$work/samples.txt" ]; then
    tr '\n' '\0' <"$work/samples.txt" | xargs -0 "$lorvane" dump --json 2>/dev/null |
      /usr/bin/python3 -c 'import json, sys
for line in sys.stdin:
    o = json.loads(line)
    if "tagEnd" in o:
        print("%d\t%s" % (o["tagEnd"], o["file"]))' >"$work/manifest.tsv"
  fi

  commands=("$floor $corpus" "$pfloor $corpus" "$lorvane scan --dry-run $corpus" "$lorvane scan --dry-run --read-ahead 1 $corpus"
            "$lorvane scan --output-dir $out $corpus"
            "/usr/bin/python3 $tmp/deflate6.py $work/manifest.tsv" "$taglib $corpus")
  [ "$mutagen" = 1 ] && commands+=("/usr/bin/python3 $tmp/bin/mutagen_walk.py $corpus")
  echo "warm, $n files: $runs rounds" >&2
  hyperfine --style none -w 1 -r 1 --prepare "rm -rf $out; mkdir -p $out" "${commands[@]}" >/dev/null
  for r in $(seq "$runs"); do
    hyperfine --style none -r 1 --prepare "rm -rf $out; mkdir -p $out" \
      --export-json "$work/warm-$r.json" "${commands[@]}" >/dev/null
  done
  /usr/bin/python3 "$tmp/medians.py" "$work"/warm-*.json >"$work/warm.tsv"

  if [ "$can_drop" = 1 ]; then
    echo "cold, $n files: $cold_runs rounds" >&2
    for r in $(seq "$cold_runs"); do
      hyperfine --style none -r 1 --prepare "$drop" --export-json "$work/cold-$r.json" "$floor $corpus" \
        "$pfloor $corpus" "$lorvane scan --dry-run $corpus" "$lorvane scan --dry-run --read-ahead 1 $corpus" \
        "$taglib $corpus" >/dev/null
    done
    /usr/bin/python3 "$tmp/medians.py" "$work"/cold-*.json >"$work/cold.tsv"
  else
    : >"$work/cold.tsv"
  fi

  # The same tree through a share adding a fixed latency to every request, always cold. The
  # counting thread's walk alone is timed too: it must end before the scan's work does.
  : >"$work/share.tsv"
  if [ "$can_share" = 1 ]; then
    echo "network share ($latency us a request), $n files: $share_runs rounds" >&2
    mkdir -p "$share"
    "$slowfs" "$corpus" "$share" "$latency"
    for r in $(seq "$share_runs"); do
      hyperfine --style none -r 1 --prepare "$drop; rm -rf $out; mkdir -p $out" --export-json "$work/share-$r.json" \
        "$floor $share" "$pfloor $share" "$lorvane scan --dry-run $share" "$lorvane scan --output-dir $out $share" \
        "$lorvane scan --dry-run --read-ahead 1 $share" "$count_walk $share" "$taglib $share" >/dev/null
    done
    fusermount3 -u "$share"
    /usr/bin/python3 "$tmp/medians.py" "$work"/share-*.json >"$work/share.tsv"
  fi

  rm -rf "$out"; mkdir -p "$out"
  {
    echo "peak floor $(peak_kib "$floor" "$corpus")"
    echo "peak taglib $(peak_kib "$taglib" "$corpus")"
    echo "peak dry $(peak_kib "$lorvane" scan --dry-run "$corpus")"
    echo "peak archive $(peak_kib "$lorvane" scan --output-dir "$out" "$corpus")"
  } >"$work/peaks.txt"

  /usr/bin/python3 - "$n" "$floor" "$lorvane" "$taglib" "$work" "$tmp/bin/pfloor" >>"$results" <<'EOF'
import sys
n, floor, lorvane, taglib, work, pfloor = sys.argv[1:]
def load(name, column=1):
    d = {}
    for line in open("%s/%s" % (work, name)):
        if line.strip():
            fields = line.rstrip("\n").rsplit("\t", 2)
            d[fields[0]] = float(fields[column])
    return d
def find(d, *words, without=None):
    for cmd, t in d.items():
        if all(w in cmd for w in words) and not (without and without in cmd):
            return t
    return float("nan")
warm, cold, share = load("warm.tsv"), load("cold.tsv"), load("share.tsv")
cold_system = load("cold.tsv", 2)
peaks = dict((l.split()[1], int(l.split()[2])) for l in open(work + "/peaks.txt"))
row = {
    "n": int(n),
    "floor": find(warm, floor + " "), "pfloor": find(warm, pfloor), "dry": find(warm, "--dry-run", without="--read-ahead"),
    "one": find(warm, "--read-ahead 1"),
    "archive": find(warm, "--output-dir"),
    "deflate": find(warm, "deflate6.py"), "taglib": find(warm, taglib), "mutagen": find(warm, "mutagen_walk"),
    "cfloor": find(cold, floor + " "), "cpfloor": find(cold, pfloor), "cdry": find(cold, "--dry-run", without="--read-ahead"),
    "cone": find(cold, "--read-ahead 1"), "ctaglib": find(cold, taglib),
    "csyspfloor": find(cold_system, pfloor), "csysdry": find(cold_system, "--dry-run", without="--read-ahead"),
    "sfloor": find(share, floor + " "), "spfloor": find(share, pfloor), "sdry": find(share, "--dry-run", without="--read-ahead"),
    "sarchive": find(share, "--output-dir"), "sone": find(share, "--read-ahead 1"), "scount": find(share, "count_walk"),
    "staglib": find(share, taglib),
    "mfloor": peaks["floor"], "ptaglib": peaks["taglib"], "pdry": peaks["dry"], "parchive": peaks["archive"],
}
print("\t".join("%s=%s" % kv for kv in row.items()))
EOF
done

# The memory a picture adds: peak of a scan of one file with a 16 MB picture less the peak
# of a scan of one file with a small tag, in copies of the tag.
mkdir -p "$tmp/pic/big" "$tmp/pic/small" "$tmp/pic/out"
/usr/bin/python3 "$tmp/picture.py" "$tmp/pic/big/cover.mp3" $((16 << 20))
/usr/bin/python3 "$tmp/picture.py" "$tmp/pic/small/cover.mp3" 1024
tag_kib=$(( ($(stat -c %s "$tmp/pic/big/cover.mp3") - 20 * 417) / 1024 ))
pic_line="picture"
for what in floor taglib dry; do
  case $what in
    floor) cmd=("$floor") ;;
    taglib) cmd=("$taglib") ;;
    dry) cmd=("$lorvane" scan --dry-run) ;;
  esac
  big=$(peak_kib "${cmd[@]}" "$tmp/pic/big")
  small=$(peak_kib "${cmd[@]}" "$tmp/pic/small")
  pic_line="$pic_line $what=$(( big - small ))"
done
pic_line="$pic_line tag=$tag_kib"

/usr/bin/python3 - "$results" "$pic_line" "$can_drop" "$in_flight" "$latency" <<'EOF'
import math, os, platform, subprocess, sys
rows = []
for line in open(sys.argv[1]):
    r = {}
    for kv in line.rstrip("\n").split("\t"):
        k, v = kv.split("=", 1)
        r[k] = float(v)
    rows.append(r)
pic = dict(kv.split("=") for kv in sys.argv[2].split()[1:])
cold = sys.argv[3] == "1"

cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo") if l.startswith("model name")), "?")
mem = next((int(l.split()[1]) for l in open("/proc/meminfo") if l.startswith("MemTotal")), 0)
print("Machine: %s, %d cores, %.0f GiB RAM, Linux %s" % (cpu, os.cpu_count(), mem / 2**20, platform.release()))
print()
s = lambda t: "n/a" if math.isnan(t) else "%.2f s" % t
x = lambda a, b: "n/a" if math.isnan(a) or math.isnan(b) or b == 0 else "%.2f×" % (a / b)
mib = lambda k: "%.1f MiB" % (k / 1024)
print("Side by side (medians; parallel floor: %s files in flight; share: %s us a request, cold):" % (sys.argv[4], sys.argv[5]))
print()
print("| files | storage | floor | parallel floor | lorvane --dry-run | ×parallel floor | ×floor | TagLib |")
print("|---:|---|---:|---:|---:|---:|---:|---:|")
for r in rows:
    for name, k in (("warm", ""), ("cold local", "c"), ("cold share", "s")):
        fl, pf, dry = r.get(k + "floor", float("nan")), r.get(k + "pfloor", float("nan")), r.get(k + "dry", float("nan"))
        if math.isnan(fl) and math.isnan(dry):
            continue
        print("| {:,} | {} | {} | {} | {} | {} | {} | {} |".format(int(r["n"]), name, s(fl), s(pf), s(dry), x(dry, pf), x(dry, fl),
              s(r.get(k + "taglib", float("nan")))))
print()
print("Read ahead against one file at a time (--read-ahead 1); the counting walk alone (share):")
print()
print("| files | storage | --read-ahead 1 | ×parallel floor | default | ×parallel floor | with the archive | ×parallel floor | counting walk alone |")
print("|---:|---|---:|---:|---:|---:|---:|---:|---:|")
for r in rows:
    for name, k in (("warm", ""), ("local", "c"), ("share", "s")):
        if math.isnan(r[k + "dry"]):
            continue
        pf = r[k + "pfloor"]
        arch = r.get(k + "archive", float("nan")) if k else float("nan")
        count = r.get(k + "count", float("nan"))
        print("| {:,} | {} | {} | {} | {} | {} | {} | {} | {} |".format(int(r["n"]), name, s(r[k + "one"]), x(r[k + "one"], pf),
              s(r[k + "dry"]), x(r[k + "dry"], pf), s(arch), x(arch, pf), s(count)))
print()
load = open("/proc/loadavg").read().split()[:3]
print("Load average at the end of the run: %s (other work on the machine)." % " ".join(load))
print()
print("Warm cache (median of the rounds):")
print()
print("| files | floor | lorvane --dry-run | ×floor | TagLib | ×floor | mutagen | ×floor |")
print("|---:|---:|---:|---:|---:|---:|---:|---:|")
for r in rows:
    print("| {:,} | {} | {} | {} | {} | {} | {} | {} |".format(int(r["n"]), s(r["floor"]), s(r["dry"]), x(r["dry"], r["floor"]),
          s(r["taglib"]), x(r["taglib"], r["floor"]), s(r["mutagen"]), x(r["mutagen"], r["floor"])))
print()
if cold:
    print("Cold cache (page cache dropped before each command):")
    print()
    print("| files | floor | lorvane --dry-run | ×floor | TagLib | ×floor | system time: parallel floor | lorvane --dry-run | ×parallel floor |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for r in rows:
        print("| {:,} | {} | {} | {} | {} | {} | {} | {} | {} |".format(int(r["n"]), s(r["cfloor"]), s(r["cdry"]), x(r["cdry"], r["cfloor"]),
              s(r["ctaglib"]), x(r["ctaglib"], r["cfloor"]), s(r["csyspfloor"]), s(r["csysdry"]), x(r["csysdry"], r["csyspfloor"])))
else:
    print("Cold cache: skipped (dropping the page cache needs root).")
print()
print("Archive (warm): what writing the samples adds to the scan, against Deflate alone at level 6 over the same bytes:")
print()
print("| files | lorvane --output-dir | adds | deflate level 6 | adds ÷ deflate |")
print("|---:|---:|---:|---:|---:|")
for r in rows:
    added = r["archive"] - r["dry"]
    print("| {:,} | {} | {} | {} | {} |".format(int(r["n"]), s(r["archive"]), s(added), s(r["deflate"]), x(added, r["deflate"])))
print()
print("Peak resident memory (whole process):")
print()
print("| files | floor | TagLib | lorvane --dry-run | lorvane --output-dir |")
print("|---:|---:|---:|---:|---:|")
for r in rows:
    print("| {:,} | {} | {} | {} | {} |".format(int(r["n"]), mib(r["mfloor"]), mib(r["ptaglib"]), mib(r["pdry"]), mib(r["parchive"])))
print()
tag = float(pic["tag"])
print("A 16 MB picture adds to the peak: floor %.2f, TagLib %.2f, lorvane --dry-run %.2f copies of its tag." %
      (float(pic["floor"]) / tag, float(pic["taglib"]) / tag, float(pic["dry"]) / tag))
print()
print("Growth (warm, microseconds per file):")
print()
print("| files | floor | lorvane --dry-run | lorvane --output-dir |")
print("|---:|---:|---:|---:|")
for r in rows:
    per = lambda t: "%.1f" % (t / r["n"] * 1e6)
    print("| {:,} | {} | {} | {} |".format(int(r["n"]), per(r["floor"]), per(r["dry"]), per(r["archive"])))
EOF

# Counted work, not timed: instructions a file over the fixed 2,000-file tree (bench/count.sh),
# and the reader's microbenchmark.
echo
counted="skipped (needs valgrind)"
if command -v valgrind >/dev/null; then
  counted=$("$here/count.sh" --lorvane "$lorvane" --corpus-dir "$corpus_dir" --shared "$shared")
fi
echo "Counted: $counted"
micro=
if cmake --build "$build_dir" --target lorvane_reader_bench -j"$(nproc)" >&2 2>/dev/null; then
  micro=$("$build_dir/bench/lorvane_reader_bench" --benchmark_filter='BM_Load' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | grep -E '^(Benchmark|BM_.*_median)' || true)
  echo "$micro"
fi

# Each target against what this run measured.
echo
/usr/bin/python3 - "$results" "$counted" "$micro" <<'EOF'
import math, re, sys
rows = {}
for line in open(sys.argv[1]):
    r = dict(kv.split("=", 1) for kv in line.rstrip("\n").split("\t"))
    rows[int(float(r["n"]))] = {k: float(v) for k, v in r.items()}
counted, micro = sys.argv[2], sys.argv[3]
targets = []
def ratio(n, a, b, limit, what):
    r = rows.get(n, {})
    top, bottom = r.get(a, float("nan")), r.get(b, float("nan"))
    value = top / bottom if not math.isnan(top) and not math.isnan(bottom) and bottom else float("nan")
    targets.append((what, "n/a" if math.isnan(value) else "%.2f×" % value, None if math.isnan(value) else value <= limit))
n = 20000 if 20000 in rows else max(rows)
at = " (%s files)" % format(n, ",")
ratio(n, "dry", "floor", 1.6, "warm ≤ 1.6× the sequential floor" + at)
ratio(n, "dry", "one", 1.05, "warm default ≤ 1.05× --read-ahead 1" + at)
ratio(n, "cdry", "cpfloor", 1.25, "cold local ≤ 1.25× the parallel floor" + at)
ratio(n, "csysdry", "csyspfloor", 1.3, "cold local system time ≤ 1.3× the parallel floor's" + at)
ratio(n, "sdry", "spfloor", 0.8, "share ≤ 0.8× the parallel floor" + at)
if 80000 in rows:
    peak = rows[80000]["parchive"] / 1024
    targets.append(("storing the archive of 80,000 files peaks ≤ 24 MiB", "%.1f MiB" % peak, peak <= 24))
m = re.search(r"instructions a file: (\d+)", counted)
if m:
    count = int(m.group(1))
    targets.append(("≤ 70,000 instructions a file (--read-ahead 1, 2,000 files)", format(count, ","), count <= 70000))
m = re.search(r"BM_LoadMusicBrainzTag_median\s+[\d.]+ (?:ns|us)\s+([\d.]+) (ns|us)", micro)
if m:
    us = float(m.group(1)) / (1000 if m.group(2) == "ns" else 1)
    targets.append(("24-frame UTF-8 tag ≤ 6 µs (CPU)", "%.1f µs" % us, us <= 6))
print("Targets:")
print()
print("| target | measured | met |")
print("|---|---:|---|")
for what, value, met in targets:
    print("| %s | %s | %s |" % (what, value, "n/a" if met is None else "yes" if met else "no"))
EOF
