#!/usr/bin/env python3
"""Line, function and branch coverage of the reader's folders from a coverage replay.

Usage: coverage_summary.py EXPORT_JSON SHOW_TEXT EXCLUDED_LIST

EXPORT_JSON is `llvm-cov export` of the replay, SHOW_TEXT `llvm-cov show` of it (its per-line
counts are the lines llvm-cov itself counts). EXCLUDED_LIST names, one a line, the functions
left out of the figures: accessors that the reader never calls while parsing. Prints each file
of mediainfo/, id3/ and imagedim/, the total, and which listed functions ran anyway.
"""
import json
import os
import re
import subprocess
import sys

FOLDERS = ("mediainfo", "id3", "imagedim")


def reader_file(path):
    """'id3/moxID3Frame.cpp' for a path inside one of the folders, else None."""
    parts = os.path.normpath(path).split(os.sep)
    for i in range(len(parts) - 1, 0, -1):
        if parts[i - 1] in FOLDERS and i == len(parts) - 1:
            return parts[i - 1] + "/" + parts[i]
    return None


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def line_counts(show_text):
    """{file: {line: covered}} from `llvm-cov show`, instantiation views merged."""
    counts, current = {}, None
    header = re.compile(r"^(/.*):$")
    line = re.compile(r"^\s*(\d+)\|\s*([0-9.]+[kMGTE]?)\|")
    for text in show_text.splitlines():
        m = header.match(text)
        if m:
            current = reader_file(m.group(1))
            if current:
                counts.setdefault(current, {})
            continue
        m = line.match(text)
        if current and m:
            number, covered = int(m.group(1)), m.group(2) != "0"
            counts[current][number] = counts[current].get(number, False) or covered
    return counts


def main():
    export_path, show_path, excluded_path = sys.argv[1:4]
    data = json.load(open(export_path))["data"][0]
    with open(excluded_path) as f:
        excluded_names = {l.strip() for l in f if l.strip() and not l.startswith("#")}
    lines = line_counts(open(show_path).read())

    # llvm-cov's own figures per file, less the listed accessors: their lines (as `show`
    # counts them) and the functions themselves. Accessors have no branches.
    rows, found, ran_anyway = {}, set(), set()
    for f in data["files"]:
        path = reader_file(f["filename"])
        if path:
            s = f["summary"]
            rows[path] = [s["functions"]["count"], s["functions"]["count"] - s["functions"]["covered"],
                          s["lines"]["count"], s["lines"]["count"] - s["lines"]["covered"],
                          s["branches"]["count"], s["branches"]["count"] - s["branches"]["covered"]]
    whole_rows = {path: list(row) for path, row in rows.items()}
    functions = [fn for fn in data["functions"] if reader_file(fn["filenames"][0])]
    for fn, name in zip(functions, demangle([fn["name"] for fn in functions])):
        short = re.sub(r"\[abi:cxx11\]|\(.*$", "", name)
        if short not in excluded_names or short in found:
            continue
        found.add(short)
        path = reader_file(fn["filenames"][0])
        own = [r for r in fn["regions"] if r[5] == 0]
        first, last = min(r[0] for r in own), max(r[2] for r in own)
        row = rows[path]
        row[0] -= 1
        row[1] -= fn["count"] == 0
        for number in range(first, last + 1):
            if number in lines.get(path, {}):
                row[2] -= 1
                row[3] -= not lines[path][number]
        if fn["count"] > 0:
            ran_anyway.add(short)

    def pct(total, missed):
        return "      -" if total == 0 else f"{100.0 * (total - missed) / total:6.2f}%"

    print(f"{'file':34} {'functions':>16} {'lines':>18} {'branches':>18}")
    total = [0] * 6
    for path in sorted(rows):
        row = rows[path]
        if row[0] == row[2] == row[4] == 0:
            continue
        total = [a + b for a, b in zip(total, row)]
        print(f"{path:34} {row[0] - row[1]:4}/{row[0]:<4} {pct(row[0], row[1])} {row[2] - row[3]:5}/{row[2]:<5} "
              f"{pct(row[2], row[3])} {row[4] - row[5]:5}/{row[4]:<5} {pct(row[4], row[5])}")
    print(f"{'TOTAL':34} {total[0] - total[1]:4}/{total[0]:<4} {pct(total[0], total[1])} {total[2] - total[3]:5}/{total[2]:<5} "
          f"{pct(total[2], total[3])} {total[4] - total[5]:5}/{total[4]:<5} {pct(total[4], total[5])}")
    whole = [sum(row[i] for row in whole_rows.values()) for i in range(6)]
    print(f"{'TOTAL with the accessors':34} {whole[0] - whole[1]:4}/{whole[0]:<4} {pct(whole[0], whole[1])} "
          f"{whole[2] - whole[3]:5}/{whole[2]:<5} {pct(whole[2], whole[3])} {whole[4] - whole[5]:5}/{whole[4]:<5} "
          f"{pct(whole[4], whole[5])}")
    print(f"{len(found)} accessors left out ({os.path.basename(excluded_path)})")
    for name in sorted(excluded_names - found):
        print(f"  listed but not found: {name}")
    for name in sorted(set(ran_anyway)):
        print(f"  listed but ran: {name}")


if __name__ == "__main__":
    main()
