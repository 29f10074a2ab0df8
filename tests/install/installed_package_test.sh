#!/usr/bin/env bash
# Builds the Debian packages from a build tree, unpacks the tool into a temporary root and runs
# it from there; checks the package's file list, its metadata and what Debian's checkers say.
# Usage: installed_package_test.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; exit 1; }
deb=$tmp/out/lorvane_${version}_$(dpkg --print-architecture).deb
ddeb=$tmp/out/lorvane-dbgsym_${version}_$(dpkg --print-architecture).ddeb
[ -f "$deb" ] && [ -f "$ddeb" ] || { ls "$tmp/out" >&2; fail "package files not named as Debian names them"; exit 1; }
root=$tmp/root
dpkg-deb -x "$deb" "$root"
bin=$root/usr/bin

# Exactly the tool's files, nothing a library or test install rule might add.
diff -u "$src/packaging/files.txt" <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort) ||
  fail "file list differs from packaging/files.txt"
fields=$(dpkg-deb -f "$deb" Section Depends Maintainer Description)
grep -q '^Section: sound$' <<<"$fields" || fail "section is not sound"
grep -q '^Depends: .*libqt6core6' <<<"$fields" || fail "Depends lacks the computed shared-library dependencies"

# Stripped binaries; their symbols by build ID in the dbgsym package.
symbols=$(dpkg-deb -c "$ddeb")
for program in lorvane lorvane-window; do
  readelf -S "$bin/$program" | grep -q '\.debug_info' && fail "$program is not stripped"
  id=$(readelf -n "$bin/$program" | sed -n 's/.*Build ID: //p')
  grep -q "usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" <<<"$symbols" || fail "no debug symbols for $program"
done

"$bin/lorvane" --version | grep -qx "lorvane $version" || fail "--version"
# The commands never load the GUI libraries.
readelf -d "$bin/lorvane" | grep -q 'Qt6\(Gui\|Widgets\)' && fail "lorvane links the GUI libraries"

tree=$tmp/Music
mkdir -p "$tree/Album" "$tmp/home"
printf 'ID3\x03\x00\x00\x00\x00\x00\x0eXYZW\x00\x00\x00\x04\x00\x00abcd' >"$tree/Album/odd.mp3"
printf 'ID3\x03\x00\x00\x00\x00\x00\x10TIT2\x00\x00\x00\x06\x00\x00\x00Title' >"$tree/plain.mp3"
last=$(HOME=$tmp/home "$bin/lorvane" scan --dry-run "$tree" 2>/dev/null | tail -n 1) || fail "scan --dry-run exit status"
[ "$last" = "1 sample would be stored" ] || fail "scan --dry-run said: $last"
[ -z "$(ls -A "$tmp/home")" ] || fail "a dry run wrote into HOME"
dump=$("$bin/lorvane" dump "$tree/Album/odd.mp3") || fail "dump exit status"
grep -q 'report *XYZW' <<<"$dump" || fail "dump shows no report XYZW"

# Without a display `lorvane` hands over to lorvane-window beside it, which says so.
status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/lorvane" 2>&1) || status=$?
[ "$status" = 2 ] && grep -q 'no display' <<<"$message" || fail "window program not reached: $status $message"

man_page=$root/usr/share/man/man1/lorvane.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warnings: $warnings"
page=$(MANWIDTH=80 man -l "$man_page" 2>/dev/null)
for section in NAME SYNOPSIS "THE WINDOW" COMMANDS "EXIT STATUS" FILES ENVIRONMENT EXAMPLES "Lorvane $version"; do
  grep -q "$section" <<<"$page" || fail "manual page lacks $section"
done
[ "$(readlink "$root/usr/share/man/man1/lorvane-window.1.gz")" = lorvane.1.gz ] || fail "lorvane-window has no manual page"

# bash-completion finds the completion by the command's name where the package puts it.
loaded=$(XDG_DATA_DIRS=$root/usr/share bash -c \
  'source /usr/share/bash-completion/bash_completion; _completion_loader lorvane; complete -p lorvane' 2>&1)
[ "$loaded" = "complete -F _lorvane lorvane" ] || fail "bash-completion does not load the installed completion: $loaded"

appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >"$tmp/appstream.log" 2>&1 ||
  { cat "$tmp/appstream.log" >&2; fail "appstreamcli validate"; }

# The menu entry validates cleanly and claims no file type. The file-manager actions are
# formats of their own on the desktop-entry syntax: the validator may object only to their
# format's own keys, nothing else.
allowed=(
  'value "Action" for key "Type" in group "Desktop Entry" is not a registered type value'
  'file contains key "Profiles" in group "Desktop Entry", but keys extending the format should start with "X-"'
  'key "MimeType" is present in group "Desktop Entry", but the type is "Service"'
  'key "Actions" is present in group "Desktop Entry", but the type is "Service"'
)
while IFS= read -r -d '' entry; do
  out=$(desktop-file-validate "$entry" 2>&1) || true
  if [[ $entry == */applications/* ]]; then
    [ -z "$out" ] || fail "desktop-file-validate $entry: $out"
    grep -q '^MimeType=' "$entry" && fail "$entry claims a file type"
  else
    while IFS= read -r line; do
      [ -n "$line" ] || continue
      ok=0
      for message in "${allowed[@]}"; do [[ $line == *"$message"* ]] && ok=1; done
      ((ok)) || fail "desktop-file-validate: $line"
    done <<<"$out"
    grep -q '^Exec=lorvane %f$' "$entry" || fail "$entry does not pass the folder to lorvane"
  fi
done < <(find "$root" -name '*.desktop' -print0)

if ! lintian --fail-on error "$deb" "$ddeb" >"$tmp/lintian.log" 2>&1; then
  cat "$tmp/lintian.log" >&2
  fail "lintian reports errors"
fi

exit $((failures > 0))
