#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as built for use,
# and built with AddressSanitizer and UndefinedBehaviorSanitizer; between the two it builds
# the Windows program and runs its tests, its installer and transfers with the Linux program
# under Wine; then runs every fuzz target for 30 s. Non-zero on any failure or fuzz finding.
# Discovery, fault, app and Windows tests need root (network namespaces).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The Windows build, its own warnings as errors as in the Linux one, with what it ships.
scripts/build-windows.sh --tests --werror
scripts/test-windows.sh --linux build/src/quorvel-send
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_SANITIZE=ON
# Every fuzz target for 30 s on its seed corpus (ASan+UBSan; fuzz/run.sh 600 for a long run).
fuzz/run.sh 30
