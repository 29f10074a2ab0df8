#!/usr/bin/env bash
# Makes real images with ImageMagick and MP3 files whose pictures and identifier frames are
# written by real taggers (eyeD3 and mutagen). Usage: make_picture_fixtures.sh OUTDIR
# OUTDIR/images/ gets the images, OUTDIR/tags/ the tagged files.
set -euo pipefail
source "$(dirname "$0")/fixture_tools.sh"
out=$1
mkdir -p "$out/images" "$out/tags"
cd "$out/images"

convert -size 600x400 gradient:red-blue -type TrueColor cover.jpg
convert -size 320x240 gradient:red-blue -type TrueColor -interlace Plane progressive.jpg
convert -size 50x30 gradient: -colorspace Gray grey.jpg
convert -size 300x200 'gradient:rgba(255,0,0,0.5)-blue' -define png:color-type=6 -define png:bit-depth=8 rgba.png
convert -size 40x20 gradient:red-blue -colors 16 -define png:color-type=3 -define png:bit-depth=4 palette.png
convert -size 16x16 gradient: -define png:color-type=0 -define png:bit-depth=16 grey16.png
convert -size 1x1 xc:white one.gif
convert -size 33x17 gradient:red-blue -type TrueColor BMP3:bitmap.bmp
convert -size 64x48 gradient:red-green -type TrueColor picture.jp2

cd "$out/tags"
silence eyed3-v24.mp3
eyeD3 --quiet --add-image "$out/images/cover.jpg:FRONT_COVER:Cover" eyed3-v24.mp3 >/dev/null
silence eyed3-v23.mp3
eyeD3 --quiet --to-v2.3 --add-image "$out/images/rgba.png:ARTIST" eyed3-v23.mp3 >/dev/null

python=$(mutagen_python)
[ -n "$python" ] || { echo "mutagen is not installed" >&2; exit 1; }
silence mutagen-v23.mp3
silence mutagen-v24.mp3
"$python" - "$out" <<'PY'
import sys
from mutagen.id3 import ID3, APIC, GEOB, UFID, PCNT, POPM

out = sys.argv[1]
def image(name):
    with open(f"{out}/images/{name}", "rb") as f:
        return f.read()

tag = ID3()
tag.add(APIC(encoding=1, mime="image/gif", type=4, desc="Back", data=image("one.gif")))
tag.add(APIC(encoding=0, mime="image/bmp", type=21, desc="Scan", data=image("bitmap.bmp")))
tag.add(GEOB(encoding=0, mime="text/plain", filename="notes.txt", desc="notes", data=b"twelve bytes"))
tag.add(UFID(owner="http://example.org", data=b"id\x01"))
tag.add(PCNT(count=256))
tag.add(POPM(email="abc", rating=196, count=3))
tag.save(f"{out}/tags/mutagen-v23.mp3", v2_version=3)

tag = ID3()
tag.add(APIC(encoding=3, mime="image/jp2", type=20, desc="Logo", data=image("picture.jp2")))
tag.add(APIC(encoding=3, mime="image/png", type=3, desc="", data=image("grey16.png")))
tag.add(POPM(email="", rating=255))
tag.add(PCNT(count=2**40 + 5))
tag.save(f"{out}/tags/mutagen-v24.mp3", v2_version=4)
PY
