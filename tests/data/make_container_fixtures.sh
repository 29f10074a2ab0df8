#!/usr/bin/env bash
# Writes audio files that carry their ID3v2 tag where the container keeps it, by real taggers.
# Usage: make_container_fixtures.sh OUTDIR
# ffmpeg writes ffmpeg.aiff (an "ID3 " chunk); mutagen writes mutagen.wav (an "id3 " chunk),
# mutagen.aiff (an "ID3 " chunk) and mutagen.dsf (the tag at the offset the DSF header names).
# Every tag holds a user text frame "Mood" and the title of its file. A tool that is not
# installed writes nothing, with a note on stderr.
set -euo pipefail
source "$(dirname "$0")/fixture_tools.sh"
out=$1
mkdir -p "$out"
cd "$out"

if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -nostdin -y -f lavfi -i anullsrc=r=8000:cl=mono -t 0.05 -write_id3v2 1 \
    -metadata title="ffmpeg aiff" -metadata Mood=calm ffmpeg.aiff
else
  echo "ffmpeg is not installed: no ffmpeg file" >&2
fi

python=$(mutagen_python)
if [ -z "$python" ]; then
  echo "mutagen is not installed: no mutagen files" >&2
  exit 0
fi
"$python" - <<'PY'
import struct
import warnings
import wave

from mutagen.aiff import AIFF
from mutagen.dsf import DSF
from mutagen.id3 import TIT2, TXXX
from mutagen.wave import WAVE

with wave.open("mutagen.wav", "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(bytes(800))

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import aifc
    with aifc.open("mutagen.aiff", "wb") as a:
        a.setnchannels(1)
        a.setsampwidth(2)
        a.setframerate(8000)
        a.writeframes(bytes(800))

# A DSF file of one block per channel: the DSD chunk, the fmt chunk, the data chunk.
channels, block = 2, 4096
data = bytes(channels * block)
fmt = struct.pack("<4sQIIIIIIQII", b"fmt ", 52, 1, 0, 2, channels, 2822400, 1, block * 8, block, 0)
body = fmt + struct.pack("<4sQ", b"data", 12 + len(data)) + data
with open("mutagen.dsf", "wb") as f:
    f.write(struct.pack("<4sQQQ", b"DSD ", 28, 28 + len(body), 0) + body)

for cls, name in ((WAVE, "mutagen.wav"), (AIFF, "mutagen.aiff"), (DSF, "mutagen.dsf")):
    audio = cls(name)
    audio.add_tags()
    audio.tags.add(TIT2(encoding=3, text=["mutagen " + name.split(".")[1]]))
    audio.tags.add(TXXX(encoding=3, desc="Mood", text=["calm"]))
    audio.save()
PY
