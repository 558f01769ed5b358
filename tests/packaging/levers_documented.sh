#!/usr/bin/env bash
# Every QUORVEL_ variable the program users get reads is one the README documents for them:
# what tests and benchmarks pull lives in the instrumented program. The names are read from the
# program itself, in both encodings its texts are kept in (8-bit and UTF-16).
set -euo pipefail
program=$1 readme=$2
names=$( { strings "$program"; strings -e l "$program"; } | grep -oE 'QUORVEL_[A-Z0-9_]+' | sort -u)
[ -n "$names" ] || { echo "no QUORVEL_ name found in $program: the check reads nothing"; exit 1; }
missing=0
for name in $names; do
  grep -q "\`$name" "$readme" || { echo "$name is read by the program but not documented in the README"; missing=1; }
done
exit $missing
