#!/usr/bin/env bash
# ./lorvane starts at once when nothing changed: the second of two calls checks no package and
# runs no build (its trace holds neither), and the source stamp behind that notices every kind
# of change to the sources and ignores build trees and .git.
# Usage: fast_start_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# SHELLOPTS in the environment makes every bash script started below print its trace.
rm -f "$src/build/.setup-stamp-lorvane"
for call in 1 2; do
  env -u LORVANE_PACKAGES SHELLOPTS=xtrace "$src/lorvane" --version >"$tmp/out$call" 2>"$tmp/trace$call" || fail "call $call: $(cat "$tmp/trace$call")"
  grep -q '^lorvane ' "$tmp/out$call" || fail "call $call printed: $(cat "$tmp/out$call")"
done
commands='^[+]+ (dpkg-query|cmake) '
grep -Eq '^[+]+ dpkg-query ' "$tmp/trace1" && grep -Eq '^[+]+ cmake --build ' "$tmp/trace1" || fail "the first call did not check and build"
grep -Eq "$commands" "$tmp/trace2" && fail "the second call checked or built: $(grep -E "$commands" "$tmp/trace2" | head -3)"

stamp() { "$src/scripts/source-stamp.sh" "$tmp/tree"; }
make_tree() {
  rm -rf "$tmp/tree"
  mkdir -p "$tmp/tree/app" "$tmp/tree/build/app" "$tmp/tree/build-asan" "$tmp/tree/.git"
  echo 'project(x)' >"$tmp/tree/CMakeLists.txt"
  echo 'int a;' >"$tmp/tree/app/a.cpp"
  touch -d '2020-01-01' "$tmp/tree/app/a.cpp"
}
# name | change | whether the stamp must change
cases=(
  "nothing||no"
  "same size and time, other content|echo 'int b;' >app/a.cpp; touch -d 2020-01-01 app/a.cpp|yes"
  "new file|touch app/b.cpp|yes"
  "new empty file in a new folder|mkdir id3 && touch id3/c.h|yes"
  "deleted file|rm app/a.cpp|yes"
  "renamed file|mv app/a.cpp app/b.cpp|yes"
  "changed CMakeLists.txt|echo 'add_subdirectory(app)' >>CMakeLists.txt|yes"
  "build tree|touch build/app/lorvane build-asan/x|no"
  "build log|touch build.log|no"
  "git data|touch .git/index|no"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name change changes <<<"$case"
  make_tree
  before=$(stamp)
  (cd "$tmp/tree" && eval "$change")
  after=$(stamp)
  if [ "$changes" = yes ] && [ "$before" = "$after" ]; then fail "stamp missed: $name"; fi
  if [ "$changes" = no ] && [ "$before" != "$after" ]; then fail "stamp changed on: $name"; fi
done
exit $((failures > 0))
