#!/usr/bin/env bash
# Integrity at full size: the integrity test with 1000 random files (FILES to change it) in
# one session between two processes on loopback, every file compared by SHA-256 and name.
# Prints the file count, the bytes compared and the time.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install transfer-peer
cmake -S . -B build-bench-tests -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench-tests --target integration_tests >/dev/null

files=${FILES:-1000}
start=$(now)
QUORVEL_INTEGRITY_FILES=$files build-bench-tests/tests/integration_tests --gtest_filter='Integrity.*' > /tmp/integrity.$$ 2>&1 \
  || { cat /tmp/integrity.$$; rm -f /tmp/integrity.$$; exit 1; }
seconds=$(calc "$(now) - $start")
line=$(grep '^integrity:' /tmp/integrity.$$)
rm -f /tmp/integrity.$$
echo "| files | bytes compared | seconds | result |"
echo "|---|---|---|---|"
echo "| $(echo "$line" | awk '{print $2}') | $(echo "$line" | awk '{print $4}') | $(printf '%.1f' "$seconds") | identical |"
