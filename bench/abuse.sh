#!/usr/bin/env bash
# A busy or hostile neighbour (bench/abuse_bench.cpp): /api/info latency beside 200 idle
# connections and a slow header; memory of the transfer service while one peer sends 1000
# transfer requests in a minute, small and as large as the receiver takes; CPU of a copy hit
# by 10 000 garbage beacons per second on a private network (needs root), and whether it
# keeps listing a real peer. SECONDS (60) is the span of the 1000 requests.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install abuse-bench discovery-peer

bench=build-release/bench/abuse-bench
span=${SECONDS_SPAN:-60}
work=$(mktemp -d /var/tmp/quorvel-abuse.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
port=53601

# Starts a fresh server; its pid in $server.
start_server() {
  HOME=$work QUORVEL_HTTP_PORT=$port "$bench" serve > "$work/serve.out" &
  server=$!
  wait_for_port $port
}
stop_server() { kill "$server"; wait "$server" 2>/dev/null || true; }
peak_mib() { awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
now_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

start_server
"$bench" info $port
stop_server
echo

echo "| transfer requests from one peer | answers | server RSS at start (MiB) | peak (MiB) | at the end (MiB) |"
echo "|---|---|---|---|---|"
for args in "1000 $span 1 0" "1000 $span 100 0" "100 20 10000 1500"; do
  start_server
  before=$(now_mib "$server")
  set -- $args
  result=$("$bench" requests $port "$@")
  answers=$(echo "$result" | grep -o 'waiting.*\|status_.*' | head -1)
  body=$(echo "$result" | awk '{print $6}')
  echo "| $1 in $2 s, $3 files each, body $body bytes | $answers | $before | $(peak_mib "$server") | $(now_mib "$server") |"
  stop_server
done
echo

"$bench" beacons build-release/tools/discovery-peer 10000 10
