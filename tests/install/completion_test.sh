#!/usr/bin/env bash
# Sources the bash completion as bash-completion would and asks it what it offers for a table
# of command lines, in a temporary folder holding two folders and one file; then asks fish the
# same of its completion.
# Usage: completion_test.sh BASH_COMPLETION FISH_COMPLETION
set -uo pipefail
completion=$1 fish_completion=$2
source /usr/share/bash-completion/bash_completion
source "$completion"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" && mkdir Music -- -incoming && touch song.mp3

[[ $(complete -p lorvane) == "complete -F _lorvane lorvane" ]] || { echo "FAIL: not registered: $(complete -p lorvane)"; exit 1; }

failures=0
# line (the cursor at its end) | words that must be offered | words that must not
cases=(
  "lorvane |scan dump Music|song.mp3"
  "lorvane s|scan|dump"
  "lorvane --|--help --version|scan"
  "lorvane scan |Music|song.mp3 --list"
  "lorvane scan --|--output-dir --list --dry-run --summary --all-tags --read-ahead --per-item --json --help|--raw"
  "lorvane scan --output-dir |Music|song.mp3"
  "lorvane scan --read-ahead |||"
  "lorvane scan --per-item |||"
  "lorvane scan -- -|-incoming|--list"
  "lorvane dump |Music song.mp3|scan"
  "lorvane dump --|--json --classes --raw --help|--dry-run --all-tags"
  "lorvane dump -- -|-incoming|--json"
)
for case in "${cases[@]}"; do
  IFS='|' read -r line want reject <<<"$case"
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line COMP_POINT=${#line}
  COMPREPLY=()
  _lorvane lorvane "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  offered=" ${COMPREPLY[*]} "
  for word in $want; do
    [[ $offered == *" $word "* || $offered == *" $word/ "* ]] || { echo "FAIL: '$line' does not offer $word:$offered"; failures=$((failures + 1)); }
  done
  for word in $reject; do
    [[ $offered == *" $word "* ]] && { echo "FAIL: '$line' offers $word:$offered"; failures=$((failures + 1)); }
  done
  [[ $line == *--read-ahead\  || $line == *--per-item\  ]] && ((${#COMPREPLY[@]})) && { echo "FAIL: '$line' offers$offered"; failures=$((failures + 1)); }
done

# line | words that must be offered | words that must not
fish_cases=(
  "lorvane |scan dump Music/|song.mp3"
  "lorvane scan --|--output-dir --list --dry-run --summary --all-tags --read-ahead --per-item --json|--raw"
  "lorvane scan |Music/|song.mp3"
  "lorvane dump |song.mp3 Music/|scan"
  "lorvane dump --|--json --classes --raw|--dry-run"
)
for case in "${fish_cases[@]}"; do
  IFS='|' read -r line want reject <<<"$case"
  offered=" $(fish -c 'source $argv[1]; complete -C $argv[2]' "$fish_completion" "$line" | cut -f1 | tr '\n' ' ') "
  for word in $want; do
    [[ $offered == *" $word "* ]] || { echo "FAIL: fish '$line' does not offer $word:$offered"; failures=$((failures + 1)); }
  done
  for word in $reject; do
    [[ $offered == *" $word "* ]] && { echo "FAIL: fish '$line' offers $word:$offered"; failures=$((failures + 1)); }
  done
done
exit $((failures > 0))
