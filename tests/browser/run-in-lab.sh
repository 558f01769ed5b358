#!/usr/bin/env bash
# Runs the browser tests on a private network of two hosts made here and removed at the end:
# "computer" (10.233.0.1) runs the program, "phone" (10.233.0.2) runs the tests and the browser.
# The two are joined to each other by one veth pair and to nothing else, so neither the
# program's discovery nor the browser can reach any other network.
#
#   run-in-lab.sh QUORVEL_SEND_PROGRAM DIRECTORY_OF_THE_TESTS [SCRIPT ARG...]
#
# With a SCRIPT, node runs that instead of the tests (bench/browser-rates.mjs does so).
#
# Needs root, to make the network namespaces.
set -euo pipefail

program=$(realpath "$1")
tests=$(realpath "$2")
[ $# -lt 3 ] || set -- "$1" "$2" "$(realpath "$3")" "${@:4}"
[ "$(id -u)" -eq 0 ] || { echo "the browser tests need root: their two hosts are network namespaces" >&2; exit 1; }
command -v chromium >/dev/null || { echo "chromium is missing: run scripts/install-deps.sh" >&2; exit 1; }

computer=qwb$$c
phone=qwb$$p
cleanup() {
  for ns in "$computer" "$phone"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}
trap cleanup EXIT
ip netns add "$computer"
ip netns add "$phone"
ip link add "qwb$$a" type veth peer name "qwb$$b"
ip link set "qwb$$a" netns "$computer"
ip link set "qwb$$b" netns "$phone"
ip -n "$computer" link set "qwb$$a" name eth0
ip -n "$phone" link set "qwb$$b" name eth0
for ns in "$computer" "$phone"; do
  ip -n "$ns" link set lo up
done
ip -n "$computer" addr add 10.233.0.1/24 dev eth0
ip -n "$phone" addr add 10.233.0.2/24 dev eth0
ip -n "$computer" link set eth0 up
ip -n "$phone" link set eth0 up

cd "$tests"
npm ci --no-audit --no-fund --loglevel=error
export QUORVEL_SEND_PROGRAM="$program" LAB_COMPUTER_NS="$computer" LAB_COMPUTER_ADDRESS=10.233.0.1
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
shift 2
if [ $# -gt 0 ]; then
  ip netns exec "$phone" node "$@"
else
  ip netns exec "$phone" node --test --test-concurrency=1 ./*.test.mjs
fi
