#!/usr/bin/env bash
# A busy or hostile neighbour (bench/abuse_bench.cpp): /api/info latency beside 200 idle
# connections and a slow header; memory of the transfer service while one peer sends 1000
# transfer requests in a minute, small and as large as the receiver takes; floods of accepted
# and of unanswered requests that never upload, with the time of an ordinary session meanwhile,
# the memory left after them and the size of the log; CPU of a copy hit
# by 10 000 garbage beacons per second on a private network (needs root), and whether it
# keeps listing a real peer, then its memory, timer lateness and listing while one neighbour
# makes up 5000 new devices a second; a 300 KB transfer beside thousands of idle connections, with the
# server's CPU, descriptors and memory. SECONDS_SPAN (60) is the span of the 1000 requests.
# Then accepted files that never come from four neighbours, and a soak of ordinary sessions
# beside failing ones (see their functions).
#
#   bench/abuse.sh [info] [requests] [floods] [beacons] [connections] [waiting] [soak]
#                                                                       the parts named, or all
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install abuse-bench discovery-peer transfer-peer

bench=build-release/bench/abuse-bench
span=${SECONDS_SPAN:-60}
work=$(mktemp -d /var/tmp/quorvel-abuse.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
port=53601

# Starts a fresh server (arguments: accept LOG_DIR to accept every request); its pid in $server.
start_server() {
  HOME=$work QUORVEL_HTTP_PORT=$port "$bench" serve "$@" > "$work/serve.out" &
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

# Requests that list many files and never upload any: with every request accepted (as
# `receive --yes`) an ordinary 300 KB session from another address is timed alone and three
# times during the flood; unanswered, only memory and the log are measured.
normal_ms() { "$bench" transfer $port 300000; }
# The median and the worst of three sessions spread over the flood.
normal_during() {
  local pid=$1 times=() ms
  for _ in 1 2 3; do
    sleep $((span / 4))
    kill -0 "$pid" 2>/dev/null || break
    ms=$(normal_ms) || ms=failed
    [ "$ms" = failed ] && { echo failed; return; }
    times+=("$ms")
  done
  [ ${#times[@]} -gt 0 ] || { echo "n/a"; return; }
  local list
  list=$(IFS=,; echo "${times[*]}")
  calc "'%s / %s' % (sorted([$list])[len([$list]) // 2], max([$list]))"
}
flood() {
  local mode=$1; shift
  rm -rf "$work/logs"
  if [ "$mode" = accept ]; then start_server accept "$work/logs"; else start_server ask "$work/logs"; fi
  local alone=n/a during=n/a
  [ "$mode" = accept ] && alone=$(normal_ms)
  "$bench" requests $port "$@" > "$work/flood.out" &
  local flooder=$!
  [ "$mode" = accept ] && during=$(normal_during $flooder)
  wait $flooder
  sleep 2
  local log
  log=$(du -sm "$work/logs" | cut -f1)
  echo "| $1 requests in $2 s, $3 files each, names of ${4:-short} chars | $mode | $alone | $during | $(peak_mib "$server") | $(now_mib "$server") | $log |"
  stop_server
}
request_floods() {
  echo "| flood of requests without uploads | answered | normal 300 KB alone (ms) | during, median / worst of 3 (ms) | server RSS peak (MiB) | right after (MiB) | log (MiB) |"
  echo "|---|---|---|---|---|---|---|"
  flood accept 400 "$span" 1000
  flood accept 20 "$span" 10000 1500
  flood ask 1000 "$span" 1000
  echo
}

# Garbage, then valid beacons each making up a new device (NEW_DEVICE_RATE per second, 5000,
# for NEW_DEVICE_SECONDS, 30): memory against the idle figure, timer lateness, the real peer.
garbage_beacons() {
  "$bench" beacons build-release/tools/discovery-peer 10000 10
  echo
  "$bench" newdevices build-release/tools/discovery-peer "${NEW_DEVICE_RATE:-5000}" "${NEW_DEVICE_SECONDS:-30}"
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
    HOME=$work "$bench" connections "$bound" "$server" build-release/tools/transfer-peer "$file" $args
    stop_server
  done
  echo
}

# Accepted sessions whose files never come: WAITING_ADDRESSES (4) neighbours each list
# WAITING_FILES (20 000) files in requests of the largest size (10 000), and then each one
# request of 5000 files with names of 3000 characters (15 MB, near the largest request), and
# upload nothing. Each of RUNS (3) fresh servers gives its memory (right after, 3 s later and
# at its peak) and fifteen 300 KB sessions' times, idle and after.
waiting_files() {
  for args in "${WAITING_FILES:-20000} 10000 0" "5000 5000 3000"; do
    for _ in $(seq "${RUNS:-3}"); do
      start_server accept "$work/logs"
      "$bench" waiting $port "$server" "${WAITING_ADDRESSES:-4}" $args 15
      stop_server
      echo
    done
  done
}

# Constant load for SOAK_SECONDS (1200): every second four ordinary sessions of two 16 KiB
# files, and two sessions from eight other neighbours that list 100 files, upload one, break
# off the second and leave the rest; a row every SOAK_SAMPLE_SECONDS (60).
soak() {
  start_server accept "$work/logs"
  "$bench" soak $port "$server" "${SOAK_SECONDS:-1200}" "${SOAK_SAMPLE_SECONDS:-60}" 4 2
  stop_server
  echo
}

parts=("$@")
[ ${#parts[@]} -gt 0 ] || parts=(info requests floods beacons connections waiting soak)
for part in "${parts[@]}"; do
  case $part in
    info) info_latency ;;
    requests) transfer_requests ;;
    floods) request_floods ;;
    beacons) garbage_beacons ;;
    connections) idle_connections ;;
    waiting) waiting_files ;;
    soak) soak ;;
    *) echo "unknown part: $part (info, requests, floods, beacons, connections, waiting, soak)" >&2; exit 2 ;;
  esac
done
