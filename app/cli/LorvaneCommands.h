#pragma once

// The program's entry points, one per mode of the command line.

// `lorvane dump [--json] FILE...`: every file's tag as the reader sees it.
int RunDump(int argc, char** argv);
// `lorvane scan [--output-dir DIR] [--list [--json]] [--summary] [--dry-run] FOLDER`: the scan
// without a window.
int RunScan(int argc, char** argv);
// `lorvane [FOLDER]`: the window, in the program `lorvane-window`.
int RunWindow(int argc, char** argv);
