#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs each for SECONDS (60 unless
# given), one per core at a time, on a copy of its seed corpus; prints each target's last
# status line. Non-zero when any target found a crash (its reproducer stays in
# build-fuzz/findings/).
#
#   fuzz/run.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

missing=()
for package in clang-16 libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
scripts/install-deps.sh

cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUORVEL_FUZZ=ON -DQUORVEL_SANITIZE=ON -DQUORVEL_BUILD_TESTS=OFF >/dev/null
targets=(beacon transfer_request queue_line file_names http_request receive_server)
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}" > build-fuzz/build.log 2>&1 || { tail -40 build-fuzz/build.log; exit 1; }

# One target per core at a time; each gets the whole of SECONDS.
fuzz_one() {
  local target=$1 corpus=build-fuzz/corpus/$1
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  if build-fuzz/fuzz/fuzz_"$target" -max_total_time="$seconds" -max_len=65536 \
      -artifact_prefix=build-fuzz/findings/"$target"- "$corpus" > build-fuzz/findings/"$target".log 2>&1; then
    echo "$target: $(grep -E '^#[0-9]+' build-fuzz/findings/"$target".log | tail -1)"
  else
    echo "$target: FOUND A CRASH (see build-fuzz/findings/$target.log)"
    return 1
  fi
}
export -f fuzz_one
export seconds

mkdir -p build-fuzz/findings
printf '%s\n' "${targets[@]}" | xargs -P "$(nproc)" -I{} bash -c 'fuzz_one "$1"' _ {}
