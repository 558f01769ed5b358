#!/usr/bin/env bash
# The gap an error record leaves in the event loop while the report queue is full (no report
# host, so it never drains): median, 95th percentile and maximum over ERRORS errors (500 by
# default), for a queue of 500 small reports and one of 2 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --target report-queue-bench >/dev/null
build-release/bench/report-queue-bench "${ERRORS:-500}"
