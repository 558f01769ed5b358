#!/usr/bin/env bash
# Discovery with 2, 8 and 32 copies as hosts on a private network of namespaces (root only):
# convergence after the last start, frames per second on the bridge and CPU per host.
# RUNS (5) runs per size; other sizes as arguments: bench/discovery.sh 4 16.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

bench_install discovery-bench discovery-peer
RUNS=${RUNS:-5} build-release/bench/discovery-bench build-release/tools/discovery-peer "$@"
