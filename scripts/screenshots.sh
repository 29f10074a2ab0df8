#!/usr/bin/env bash
# Renders the real Lorvane window on a virtual X display (Xvfb) under a window manager
# (openbox) while it scans a generated tree and again at its end message, and saves the
# screenshots as docs/window-scan.png and docs/window-report.png. The tree is made as
# /home/user/Music for the shot, so that the window shows the path a user would see, and
# removed afterwards; /home/user must not exist. Needs xvfb, openbox, x11-utils and imagemagick.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; built when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
lorvane="$top/$build_dir/app/lorvane"
[ -x "$lorvane" ] || "$top/scripts/setup.sh" "$build_dir"

for tool in Xvfb openbox xwininfo xprop import python3; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh needs $tool (Debian: xvfb openbox x11-utils imagemagick python3)" >&2; exit 1; }
done

home=/home/user
if [ -e "$home" ]; then
  echo "screenshots.sh: $home exists; the shot makes it and removes it afterwards, so run it where it does not" >&2
  exit 1
fi
mkdir -p "$home" || { echo "screenshots.sh: cannot make $home (run as root)" >&2; exit 1; }
work=$(mktemp -d)
xvfb_pid=
wm_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$home"
}
trap cleanup EXIT

# A music tree large enough to take a few seconds: artist/album/track files, every ninth
# with a frame the reader does not know.
python3 - "$home/Music" <<'EOF'
import os, struct, sys

def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])

def frame(ident, body):
    return ident.encode() + struct.pack(">I", len(body)) + b"\0\0" + body

def tag(frames):
    body = b"".join(frames)
    return b"ID3\x03\x00\x00" + syncsafe(len(body)) + body

root = sys.argv[1]
n = 0
for artist in range(200):
    for album in range(10):
        folder = os.path.join(root, f"Artist {artist:02d}", f"Album {album}")
        os.makedirs(folder)
        for track in range(1, 13):
            n += 1
            frames = [frame("TIT2", b"\0Track %d" % track), frame("TPE1", b"\0Artist %02d" % artist)]
            if n % 9 == 0:
                frames.append(frame("ZZZZ", b"odd"))
            with open(os.path.join(folder, f"{track:02d} Track {track}.mp3"), "wb") as f:
                f.write(tag(frames) + b"\xff\xfb\x90\x64" + bytes(200))
EOF

display=
for n in $(seq 90 120); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "screenshots.sh: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1024x640x24 -dpi 96 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 100); do xprop -root _NET_WORKAREA 2>/dev/null | grep -q = && break; sleep 0.1; done

# Waits until a top-level window with the given title exists and prints its id.
window_id() {
  for _ in $(seq 3000); do
    id=$(xwininfo -root -tree 2>/dev/null | awk -v t="\"$1\":" 'index($0, t) { print $1; exit }')
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshots.sh: no window \"$1\" appeared" >&2
  return 1
}

mkdir -p "$work/runtime" "$top/docs"
chmod 700 "$work/runtime"
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  "$lorvane" "$home/Music" &
app_pid=$!
# The program runs a tenth of the time, so that the shot finds the scan midway on any machine.
(while kill -STOP "$app_pid" 2>/dev/null; do sleep 0.09; kill -CONT "$app_pid" 2>/dev/null; sleep 0.01; done) &
throttle_pid=$!

main=$(window_id Lorvane)
# Past the first tick of the once-a-second timer: the current file and the percentage show.
sleep 1.5
kill "$throttle_pid"
wait "$throttle_pid" 2>/dev/null || true
kill -STOP "$app_pid"
import -frame -window "$main" "$top/docs/window-scan.png"
kill -CONT "$app_pid"

report=$(window_id "Report file")
sleep 0.5
# The message box over the window: the screen cropped to both, frames included.
read -r x y w h < <(python3 - "$main" "$report" <<'EOF'
import re, subprocess, sys
boxes = []
for wid in sys.argv[1:]:
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    extents = subprocess.run(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout
    left, right, top, bottom = (list(map(int, re.findall(r"-?\d+", extents.split("=", 1)[1]))) if "=" in extents else [0, 0, 0, 0])
    boxes.append((get("Absolute upper-left X") - left, get("Absolute upper-left Y") - top,
                  get("Width") + left + right, get("Height") + top + bottom))
left = max(0, min(b[0] for b in boxes) - 16)
top = max(0, min(b[1] for b in boxes) - 16)
right = max(b[0] + b[2] for b in boxes) + 16
bottom = max(b[1] + b[3] for b in boxes) + 16
print(left, top, right - left, bottom - top)
EOF
)
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$top/docs/window-report.png"
echo "Saved docs/window-scan.png and docs/window-report.png"
