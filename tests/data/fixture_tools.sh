# Shared by the fixture scripts of this folder, which source it.

# silence FILE: ten silent MPEG-1 layer III frames, enough audio for a tagger to accept the file.
silence() { for _ in 1 2 3 4 5 6 7 8 9 10; do printf '\xff\xfb\x90\x64'; head -c 413 /dev/zero; done >"$1"; }

# mutagen_python: prints a Python that has mutagen, the system's first; nothing when none has.
mutagen_python() {
  local p
  for p in /usr/bin/python3 python3; do
    if command -v "$p" >/dev/null && "$p" -c 'import mutagen' 2>/dev/null; then
      echo "$p"
      return
    fi
  done
}
