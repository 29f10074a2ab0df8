#!/usr/bin/env bash
# Runs the tests that drop privileges as from a checkout in a folder only its owner can enter (as
# /root is): in a private mount namespace, the source tree shows at its own path as a mode-0700
# folder holding what it holds, and so does the build tree when it lies outside. Needs root.
# Usage: locked_checkout_test.sh SOURCE_DIR BINARY_DIR TEST_PROGRAM GTEST_FILTER
set -euo pipefail
source_dir=$1 binary_dir=$2 program=$3 filter=$4

if [ "${LORVANE_VEILED:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "skipped: only root can make a folder only its owner can enter here"; exit 0; }
  if ! unshare --mount --propagation private true 2>/dev/null; then
    echo "skipped: no private mount namespace can be made here"
    exit 0
  fi
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  LORVANE_VEILED=1 LORVANE_VEIL_WORK=$work unshare --mount --propagation private bash "$0" "$@"
  exit
fi

work=$LORVANE_VEIL_WORK
shopt -s dotglob nullglob
# veil DIR: DIR becomes a mode-0700 folder showing each of its entries as it was.
veil() {
  local dir=$1 saved
  saved=$(mktemp -d -p "$work")
  mount --rbind "$dir" "$saved"
  mount -t tmpfs -o mode=0700 lorvane-veil "$dir"
  for entry in "$saved"/*; do
    local name=${entry##*/}
    if [ -L "$entry" ]; then
      cp -P "$entry" "$dir/$name"
      continue
    elif [ -d "$entry" ]; then
      mkdir "$dir/$name"
    else
      touch "$dir/$name"
    fi
    mount --rbind "$entry" "$dir/$name"
  done
}
veil "$source_dir"
case "$binary_dir/" in
  "$source_dir"/*) ;;
  *) veil "$binary_dir" ;;
esac

# The veil must keep an unprivileged user from the program, or this check shows nothing.
if setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$program" 2>/dev/null; then
  echo "user 65534 still reaches $program: the veil did not take" >&2
  exit 1
fi
cd /
"$program" --gtest_filter="$filter"
