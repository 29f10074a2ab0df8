#!/usr/bin/env bash
# Writes MP3 files whose text, URL, genre and structured frames come from real taggers.
# Usage: make_tagger_fixtures.sh OUTDIR
# eyeD3 writes eyed3-v23.mp3 and eyed3-v24.mp3, mutagen writes mutagen-v23.mp3 and
# mutagen-v24.mp3, id3v2 writes id3v2.mp3 (with an ID3v1 tag), kid3-cli writes kid3.mp3 and
# ffmpeg writes ffmpeg.mp3. A tagger that is not installed writes nothing, with a note on stderr.
set -euo pipefail
source "$(dirname "$0")/fixture_tools.sh"
out=$1
mkdir -p "$out"
cd "$out"

if command -v eyeD3 >/dev/null; then
  silence eyed3-v24.mp3
  eyeD3 --quiet --no-config --to-v2.4 --encoding utf16 \
    --artist "AC/DC/Brian Johnson" --album "Back in Black" --title "Hells Bells" \
    --composer "Young/Young/Johnson" --track 1 --track-total 10 --genre "Hard Rock" \
    --recording-date 1980-07-25 --release-date 1980 \
    --text-frame "TLAN:eng" --text-frame "TFLT:/3" \
    --url-frame "WOAR:http://acdc.example/" --user-url-frame "Shop:http://shop.example/" \
    --user-text-frame "Mood:loud" eyed3-v24.mp3 >/dev/null
  silence eyed3-v23.mp3
  eyeD3 --quiet --no-config --to-v2.3 --encoding latin1 \
    --artist "Motörhead" --title "Ace of Spades" --genre 9 --recording-date 1980-11-08 \
    --text-frame "TLAN:eng" --text-frame "TPUB:Bronze" --text-frame "TFLT:MPG" \
    --url-frame "WCOM:http://buy.example/" --user-url-frame ":http://home.example/" \
    --user-text-frame "Catalog:BRON 531" eyed3-v23.mp3 >/dev/null
else
  echo "eyeD3 is not installed: no eyeD3 files" >&2
fi

python=$(mutagen_python)
if [ -n "$python" ]; then
  silence mutagen-v23.mp3
  silence mutagen-v24.mp3
  "$python" - <<'PY'
from mutagen.id3 import (ID3, IPLS, SYLT, TALB, TCOM, TCON, TDRC, TFLT, TIPL, TIT2, TLAN, TPE1,
                         TRCK, TXXX, WCOM, WOAR, WXXX)

def common(tag):
    tag.add(TIT2(encoding=1, text=["Ünïcode title"]))
    tag.add(TPE1(encoding=0, text=["Simon", "Garfunkel"]))
    tag.add(TCOM(encoding=1, text=["Lennon/McCartney"]))
    tag.add(TDRC(encoding=0, text=["2004-05-06T12:30:15"]))
    tag.add(TRCK(encoding=0, text=["3/12"]))
    tag.add(TLAN(encoding=1, text=["eng", "fra"]))
    tag.add(WOAR(url="http://artist.example/"))
    tag.add(WCOM(url="http://buy.example/"))
    tag.add(WXXX(encoding=1, desc="Shop", url="http://shop.example/"))
    tag.add(TXXX(encoding=3, desc="Mood", text=["calm"]))
    tag.add(SYLT(encoding=1, lang="eng", format=2, type=1, desc="Lyrics",
                 text=[("Hel", 1000), ("lo", 2000)]))

people = [["producer", "John"], ["engineer", "Paul"], ["guitar", "Jimi"]]

tag = ID3()
common(tag)
tag.add(TALB(encoding=0, text=["Album é"]))
tag.add(TCON(encoding=0, text=["(4)(17)Eurodisco"]))
tag.add(TFLT(encoding=0, text=["/AAC"]))
tag.add(IPLS(encoding=1, people=people))
tag.add(WXXX(encoding=0, desc="http://home.example/", url=""))
tag.add(TXXX(encoding=0, desc="", text=["bare"]))
tag.save("mutagen-v23.mp3", v2_version=3)

tag = ID3()
common(tag)
tag.add(TALB(encoding=3, text=["Album €"]))
tag.add(TCON(encoding=3, text=["(31)", "Pop"]))
tag.add(TFLT(encoding=3, text=["VQF"]))
tag.add(TIPL(encoding=3, people=people))
tag.save("mutagen-v24.mp3", v2_version=4)
PY
else
  echo "mutagen is not installed: no mutagen files" >&2
fi

if command -v id3v2 >/dev/null; then
  silence id3v2.mp3
  id3v2 --artist "Simon & Garfunkel" --song "The Boxer" --album "Bridge" --year 1969 --track 3/12 \
    --genre 17 --comment "Note:Live take:eng" id3v2.mp3 >/dev/null
else
  echo "id3v2 is not installed: no id3v2 file" >&2
fi

if command -v kid3-cli >/dev/null; then
  silence kid3.mp3
  # kid3-cli keeps its settings under HOME: give it one of its own.
  mkdir -p kid3-home
  HOME=$PWD/kid3-home kid3-cli -c "set title 'Kid Title'" -c "set artist 'Kid Artist'" \
    -c "set comment 'kid comment'" -c "set date 2019-01-01" kid3.mp3 >/dev/null
  rm -rf kid3-home
else
  echo "kid3-cli is not installed: no kid3-cli file" >&2
fi

if command -v ffmpeg >/dev/null; then
  silence ffmpeg-source.mp3
  ffmpeg -loglevel error -nostdin -y -i ffmpeg-source.mp3 -c copy -id3v2_version 4 \
    -metadata title="FF Title" -metadata artist="FF Artist" -metadata date=2019-01-01 \
    -metadata comment="ff comment" ffmpeg.mp3
  rm ffmpeg-source.mp3
else
  echo "ffmpeg is not installed: no ffmpeg file" >&2
fi
