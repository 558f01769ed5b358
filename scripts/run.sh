#!/usr/bin/env bash
# Installs what is missing, builds the program for use and starts it; arguments go to it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-release
exec build-release/src/quorvel-send "$@"
