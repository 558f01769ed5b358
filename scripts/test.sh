#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as built for use,
# and built with AddressSanitizer and UndefinedBehaviorSanitizer, after a syntax check of every
# source of the Windows build, then runs every fuzz target for 30 s. Non-zero on any failure or
# fuzz finding. Discovery, fault and app tests need root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
scripts/check-windows-sources.sh

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
# Every fuzz target for 30 s on its seed corpus (ASan+UBSan; fuzz/run.sh 600 for a long run).
fuzz/run.sh 30
