#!/usr/bin/env bash
# Draws the executable's Windows icon, resources/windows/quorvel-send.ico, again from the
# window's logo; run it after the logo changes and commit the result. With a folder as its
# argument it also leaves each size there as a PNG to look at.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target make-icon
QT_QPA_PLATFORM=offscreen "$build/tools/make-icon" resources/windows/quorvel-send.ico "$@"
