#!/usr/bin/env bash
# End-to-end transfer benchmark: a sender and a receiver process (tools/transfer_peer.cpp, the
# real transfer service). Cases: one large file (2 GiB unless LARGE_MIB says otherwise), 2000
# files of 64 KiB, 20 000 files of 1 KiB. Beside them, in the same run: the limit (TCP between
# the two sides by iperf3, disk writes by dd with fdatasync; the smaller counts), curl uploading
# the large file to nginx, and tar piped through nc for the many-file cases. A set of more than
# 5000 files goes as several sessions, one after another, as the command line sends it. Every
# step that waits for another process gives up after STEP_SECONDS (600).
#
#   bench/transfer.sh [loopback|two-hosts|both]   (both by default)
#
# loopback: both sides on this host's loopback. two-hosts: the receiving side on test host 1
# and the sending side on test host 2 of a private network of namespaces (bridge qtbbr,
# 10.234.0.0/24, veth pairs; root only; nothing reaches the real network), as two machines on
# one switch would be, but for the wire.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench_install transfer-peer

mode=${1:-both}
case $mode in loopback|two-hosts|both) ;; *) echo "usage: bench/transfer.sh [loopback|two-hosts|both]" >&2; exit 2 ;; esac
if [ "$mode" != loopback ] && [ "$(id -u)" != 0 ]; then
  echo "two-hosts needs root: it creates network namespaces" >&2; exit 1
fi
large_mib=${LARGE_MIB:-2048}
step_limit=${STEP_SECONDS:-600}
files_per_session=5000
work=$(mktemp -d /var/tmp/quorvel-transfer.XXXXXX)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  for ns in qtb1 qtb2; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  ip link del qtbbr 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
peer=build-release/tools/transfer-peer

make_many() { # folder, count, bytes each
  mkdir -p "$1"
  python3 - "$1" "$2" "$3" <<'PY'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    with open(os.path.join(folder, f"f{i:05}.bin"), "wb") as f:
        f.write(os.urandom(size))
PY
}
mkdir -p "$work/large"
head -c $((large_mib * 1024 * 1024)) /dev/urandom > "$work/large/large.bin"
make_many "$work/many64" 2000 65536
make_many "$work/many1" 20000 1024
sync

# The sessions a set of $1 files goes in.
sessions_for() { echo $(( ($1 + files_per_session - 1) / files_per_session )); }

# The sessions of one send from a sender process to a receiver process. Prints: seconds, then
# peak RSS MiB and CPU seconds of the sender and of the receiver. timeout ends the process
# group it starts, /usr/bin/time and the peer alike.
run_peers() { # source path, number of files
  rm -rf "$work/inbox"
  # A free port of the receiver's choosing, from its own banner: a fixed one may be taken by
  # another program on a shared machine, and the sender would then talk to that.
  : > "$work/receiver.out"
  QUORVEL_HTTP_PORT=0 $SERVER_SIDE timeout "$step_limit" /usr/bin/time -v -o "$work/receiver.time" \
    "$peer" receive "$work/inbox" "$(sessions_for "$2")" > "$work/receiver.out" &
  local receiver=$!
  local port=""
  for _ in $(seq 200); do
    port=$(awk '/^listening / {print $2}' "$work/receiver.out")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the receiver did not start" >&2; exit 1; }
  local start end
  start=$(now)
  if ! $CLIENT_SIDE timeout "$step_limit" /usr/bin/time -v -o "$work/sender.time" "$peer" send "$SERVER_ADDRESS:$port" "$1" \
      > "$work/sender.out" 2> "$work/sender.err"; then
    echo "the sender of $1 failed: $(cat "$work/sender.out")" >&2
    head -20 "$work/sender.err" >&2
    kill $receiver 2>/dev/null || true
    exit 1
  fi
  end=$(now)
  wait $receiver || { echo "the receiver of $1 did not end: $(cat "$work/receiver.out")" >&2; exit 1; }
  echo "$(calc "$end - $start") $(peak_rss_mib "$work/sender.time") $(cpu_seconds "$work/sender.time")" \
       "$(peak_rss_mib "$work/receiver.time") $(cpu_seconds "$work/receiver.time")"
}

# tar piped through nc from one side to the other; prints seconds.
run_tar_nc() { # folder
  rm -rf "$work/untar" && mkdir -p "$work/untar"
  ($SERVER_SIDE timeout "$step_limit" nc -l "$SERVER_ADDRESS" 53510 | tar -x -C "$work/untar") &
  local reader=$!
  wait_for_port 53510
  local start end
  start=$(now)
  tar -c -C "$(dirname "$1")" "$(basename "$1")" | $CLIENT_SIDE timeout "$step_limit" nc -N "$SERVER_ADDRESS" 53510
  wait $reader
  end=$(now)
  calc "$end - $start"
}

# Every case between the two sides that SERVER_SIDE, CLIENT_SIDE and SERVER_ADDRESS name;
# prints a table headed with $1.
measure() {
  local tcp disk limit large large_bytes nginx many64 tar64 many1 tar1 large_rate
  tcp=$(tcp_bytes_per_second)
  disk=$(dd if=/dev/zero of="$work/dd.bin" bs=1M count=1024 conv=fdatasync 2>&1 | awk '/copied/ {print $(NF-1) * ($NF == "GB/s" ? 1e9 : 1e6)}')
  rm -f "$work/dd.bin"
  limit=$(calc "min($tcp, $disk)")

  large=$(run_peers "$work/large/large.bin" 1)
  cmp -s "$work/large/large.bin" "$work/inbox/large.bin" || { echo "the large file arrived changed" >&2; exit 1; }
  large_bytes=$(stat -c %s "$work/large/large.bin")
  write_nginx_config "$work/nginx"
  nginx=$(run_nginx "$work/nginx" "$work/large/large.bin")

  many64=$(run_peers "$work/many64" 2000)
  [ "$(ls "$work/inbox/many64" | wc -l)" = 2000 ] || { echo "files missing" >&2; exit 1; }
  tar64=$(run_tar_nc "$work/many64")
  many1=$(run_peers "$work/many1" 20000)
  [ "$(ls "$work/inbox/many1" | wc -l)" = 20000 ] || { echo "files missing" >&2; exit 1; }
  tar1=$(run_tar_nc "$work/many1")

  field() { echo "$1" | awk -v n="$2" '{print $n}'; }
  row() { # name, figures, rate text
    echo "| $1 | $(field "$2" 1) | $3 | $(field "$2" 2) / $(field "$2" 4) | $(field "$2" 3) / $(field "$2" 5) |"
  }

  printf '\nTransfer benchmark, two processes, %s, %s\n\n' "$1" "$(date -u +%F)"
  echo "Limits: TCP (iperf3) $(calc "f'{$tcp / 2**20:.0f}'") MiB/s, disk (dd fdatasync) $(calc "f'{$disk / 2**20:.0f}'") MiB/s."
  echo
  echo '| case | seconds | rate | peak RSS MiB sender / receiver | CPU s sender / receiver |'
  echo '|---|---|---|---|---|'
  row "1 x $large_mib MiB" "$large" "$(calc "f'{$large_bytes / $(field "$large" 1) / 2**20:.0f} MiB/s'")"
  echo "| curl -T to nginx, same file | | $(calc "f'{$nginx / 2**20:.0f} MiB/s'") | | |"
  row "2000 x 64 KiB" "$many64" "$(calc "f'{2000 / $(field "$many64" 1):.0f} files/s'")"
  echo "| tar \\| nc, same files | $tar64 | $(calc "f'{2000 / $tar64:.0f} files/s'") | | |"
  row "20 000 x 1 KiB ($(sessions_for 20000) sessions)" "$many1" "$(calc "f'{20000 / $(field "$many1" 1):.0f} files/s'")"
  echo "| tar \\| nc, same files | $tar1 | $(calc "f'{20000 / $tar1:.0f} files/s'") | | |"
  echo
  large_rate=$(calc "$large_bytes / $(field "$large" 1)")
  echo "Large file: $(calc "f'{$large_rate / $limit:.2f}'") x the limit, $(calc "f'{$large_rate / $tcp:.2f}'") x iperf3, $(calc "f'{$large_rate / $nginx:.2f}'") x curl+nginx."
  echo "2000 x 64 KiB: $(calc "f'{$tar64 / $(field "$many64" 1):.2f}'") x tar over nc."
}

two_hosts() {
  ip link add qtbbr type bridge
  ip link set qtbbr up
  for n in 1 2; do
    ip netns add qtb$n
    ip link add qtbv$n type veth peer name eth0 netns qtb$n
    ip link set qtbv$n master qtbbr up
    ip netns exec qtb$n ip link set lo up
    ip netns exec qtb$n ip addr add 10.234.0.$n/24 dev eth0
    ip netns exec qtb$n ip link set eth0 up
  done
}

if [ "$mode" != two-hosts ]; then
  SERVER_SIDE="" CLIENT_SIDE="" SERVER_ADDRESS=127.0.0.1 measure "both sides on loopback"
fi
if [ "$mode" != loopback ]; then
  two_hosts
  SERVER_SIDE="ip netns exec qtb1" CLIENT_SIDE="ip netns exec qtb2" SERVER_ADDRESS=10.234.0.1 \
    measure "receiver on test host 1, sender on test host 2 (veth pairs on a bridge)"
fi
