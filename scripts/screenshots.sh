#!/usr/bin/env bash
# Renders the real Lorvane window on a virtual X display (Xvfb) while it scans a generated
# tree and again at its end message, and saves the screenshots as docs/window-scan.png and
# docs/window-report.png. Needs xvfb, x11-utils and imagemagick.
# Usage: scripts/screenshots.sh [BUILD_DIR]   (default: build; built when missing)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
lorvane="$top/$build_dir/app/lorvane"
[ -x "$lorvane" ] || "$top/scripts/setup.sh" "$build_dir"

for tool in Xvfb xwininfo import python3; do
  command -v "$tool" >/dev/null || { echo "screenshots.sh needs $tool (Debian: xvfb x11-utils imagemagick python3)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A music tree large enough to take a few seconds: artist/album/track files, every ninth
# with a frame the reader does not know.
python3 - "$work/home/user/Music" <<'EOF'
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

mkdir -p "$work/home/user/Desktop" "$work/runtime" "$top/docs"
chmod 700 "$work/runtime"
HOME="$work/home/user" XDG_CONFIG_HOME="$work/home/user/.config" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
  "$lorvane" "$work/home/user/Music" &
app_pid=$!

main=$(window_id Lorvane)
# Two ticks of the once-a-second timer: the current file and the percentage are showing.
sleep 1.8
import -window "$main" "$top/docs/window-scan.png"

report=$(window_id "Report file")
sleep 0.5
# The message box over the window: the screen cropped to both.
read -r x y w h < <(python3 - "$main" "$report" <<'EOF'
import re, subprocess, sys
boxes = []
for wid in sys.argv[1:]:
    info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1))
    boxes.append((get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height")))
left = max(0, min(b[0] for b in boxes) - 16)
top = max(0, min(b[1] for b in boxes) - 16)
right = max(b[0] + b[2] for b in boxes) + 16
bottom = max(b[1] + b[3] for b in boxes) + 16
print(left, top, right - left, bottom - top)
EOF
)
import -window root -crop "${w}x${h}+${x}+${y}" +repage "$top/docs/window-report.png"
echo "Saved docs/window-scan.png and docs/window-report.png"
