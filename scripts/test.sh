#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: as built for use,
# and built with AddressSanitizer and UndefinedBehaviorSanitizer; between the two it builds
# the Windows program and runs its tests, its installer and transfers with the Linux program
# under Wine; then runs every fuzz target for 30 s. Non-zero on any failure or fuzz finding.
# Discovery, fault, app and Windows tests need root (network namespaces); `ctest -LE root`
# runs the others as any user.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { echo "== $1 ($((SECONDS / 60)) min $((SECONDS % 60)) s so far)"; }

# Files no build folder holds that the tree has before the runs; a run must add none (below).
untracked() { git ls-files --others --exclude-standard 2>/dev/null | sort; }
untracked_before=$(untracked)

step "installing what is missing"
scripts/install-deps.sh

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"
}

# Line tables only (-g1): a crash's backtrace and a sanitizer's report still name files and
# lines, and the builds take a third less time than with full debug information.
step "the build for use"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
# The Windows build, its own warnings as errors as in the Linux one, with what it ships.
step "the Windows build"
scripts/build-windows.sh --tests --werror
step "the Windows tests under Wine"
scripts/test-windows.sh --linux build/src/quorvel-send
step "the build with sanitizers"
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORVEL_SANITIZE=ON
# Every fuzz target for 30 s on its seed corpus (ASan+UBSan; fuzz/run.sh 600 for a long run).
step "fuzzing"
fuzz/run.sh 30
# A test or tool that writes beside the sources instead of into its build folder or a temporary
# one leaves files a later commit could take along.
step "checking that the runs left no file in the tree"
left=$(comm -13 <(echo "$untracked_before") <(untracked))
if [ -n "$left" ]; then
  echo "The runs left these files in the tree:"
  echo "$left"
  exit 1
fi
step "done"
