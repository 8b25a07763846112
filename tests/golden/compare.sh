#!/usr/bin/env bash
# tests/golden/compare.sh <a> <b>: compares two recordings of record.sh byte
# for byte; lists every file missing on one side or different, exit 1 if any.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: compare.sh <a> <b>" >&2
  exit 2
fi
a=$1 b=$2
differences=0
while IFS= read -r name; do
  if [[ ! -f "$a/$name" ]]; then
    echo "only in $b: $name"
  elif [[ ! -f "$b/$name" ]]; then
    echo "only in $a: $name"
  elif ! cmp -s "$a/$name" "$b/$name"; then
    echo "differs: $name"
  else
    continue
  fi
  differences=$((differences + 1))
done < <( (cd "$a" && ls; cd "$b" && ls) | sort -u)
if [[ $differences -ne 0 ]]; then
  echo "$differences difference(s)"
  exit 1
fi
echo "identical: $(ls "$a" | wc -l) files"
