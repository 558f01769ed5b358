#!/usr/bin/env bash
# Draws the screenshot the AppStream metainfo shows, resources/linux/screenshots/send.png,
# again with the project's own render tool; run it (as root: the tool runs the controller on
# a private network of its own) after the send view changes, and commit the result. Software
# centres load it from the address in resources/linux/com.quorvel.send.metainfo.xml, where
# the web site must publish the committed file.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target render-screens
shots=$(mktemp -d)
trap 'rm -rf "$shots"' EXIT
"$build/tools/render-screens" "$shots" >/dev/null
cp "$shots/screen-send-wide.png" resources/linux/screenshots/send.png
