#!/usr/bin/env bash
# A busy or hostile neighbour (bench/abuse_bench.cpp): /api/info latency beside 200 idle
# connections and a slow header; memory of the transfer service while one peer sends 1000
# transfer requests in a minute, small and as large as the receiver takes; CPU of a copy hit
# by 10 000 garbage beacons per second on a private network (needs root), and whether it
# keeps listing a real peer; a 300 KB transfer beside thousands of idle connections, with the
# server's CPU, descriptors and memory. SECONDS_SPAN (60) is the span of the 1000 requests.
#
#   bench/abuse.sh [info] [requests] [beacons] [connections]    the parts named, or all
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install abuse-bench discovery-peer transfer-peer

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

info_latency() {
  start_server
  "$bench" info $port
  stop_server
  echo
}

transfer_requests() {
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
}

garbage_beacons() {
  "$bench" beacons build-release/tools/discovery-peer 10000 10
  echo
}

# Idle connections from one neighbour, from twenty and from fifty, while 127.0.0.1 sends
# 300 KB (three times alone, three times beside them). The server runs with 1024 open files,
# soft and hard, the usual default, so that its own connection limits alone must keep it
# working. The last row opens them from the sender's own address.
idle_connections() {
  local save=$work/received file=$work/300k.bin
  ulimit -Sn "$(ulimit -Hn)" # the flooding side needs thousands
  mkdir -p "$save"
  head -c 307200 /dev/urandom > "$file"
  echo "| idle connections | established | opening (s) | server CPU opening / holding (share of a core) | server descriptors | still open after 5 s | 300 KB transfer alone (s) | beside them (s) | failed transfers | server RSS before / during / after (MiB) |"
  echo "|---|---|---|---|---|---|---|---|---|---|"
  for args in "1100 1 2" "1100 1 2 get" "4000 20 2" "4000 20 2 get" "16000 50 2 get" "1100 1 1"; do
    rm -f "$work/accepting.out"
    (ulimit -n 1024 && HOME=$work QUORVEL_HTTP_PORT=$port exec "$bench" accepting "$save" > "$work/accepting.out") &
    server=$!
    # The port it got: another benchmark may hold $port, and the server then takes the next.
    local bound=
    for _ in $(seq 200); do
      bound=$(awk '/^listening/ {print $2}' "$work/accepting.out" 2>/dev/null || true)
      [ -n "$bound" ] && break
      sleep 0.05
    done
    HOME=$work "$bench" connections "$bound" "$server" build-release/bench/transfer-peer "$file" $args
    stop_server
  done
  echo
}

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(info requests beacons connections)
for part in "${parts[@]}"; do
  case $part in
    info) info_latency ;;
    requests) transfer_requests ;;
    beacons) garbage_beacons ;;
    connections) idle_connections ;;
    *) echo "unknown part: $part (info, requests, beacons, connections)" >&2; exit 2 ;;
  esac
done
