#!/usr/bin/env bash
# The window under a transfer, beside the command line doing the same work (root only).
# Two hosts on a private network of namespaces (bridge qwbbr, 10.232.0.0/24; nothing reaches
# the real network). For each case: the window under Xvfb receiving with auto-accept while the
# command line sends; the command line receiving the same; and the window sending (its queue
# filled as a drop would, by the instrumented program; timed from its first send) to the command
# line. Reports files/s and
# MiB/s, the window's peak RSS and CPU seconds, and the longest stall of its event loop while
# the files move (QUORVEL_BENCH_LOOP_PROBE).
# CASES="2000x64 5000x1 1x1048576" by default (count x KiB); one session carries at most 5000
# files today.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh

[ "$(id -u)" = 0 ] || { echo "needs root: it creates network namespaces" >&2; exit 1; }
bench_install quorvel-send quorvel-send-instrumented
BIN=$PWD/build-release/src/quorvel-send
# The same program with the lever that queues and sends a path once the network is up.
INSTRUMENTED=$PWD/build-release/tools/quorvel-send-instrumented
CASES=${CASES:-"2000x64 5000x1 1x1048576"}
WORK=$(mktemp -d /tmp/window-bench.XXXXXX)
BR=qwbbr

cleanup() {
  for ns in qwb1 qwb2; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
  ip link del "$BR" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
cleanup; WORK=$(mktemp -d /tmp/window-bench.XXXXXX)

ip link add "$BR" type bridge && ip link set "$BR" up
for n in 1 2; do
  ip netns add qwb$n
  ip link add qwbv$n type veth peer name eth0 netns qwb$n
  ip link set qwbv$n master "$BR" up
  ip netns exec qwb$n ip link set lo up
  ip netns exec qwb$n ip addr add 10.232.0.$n/24 dev eth0
  ip netns exec qwb$n ip link set eth0 up
  ip netns exec qwb$n ip route add default via 10.232.0.254 dev eth0
done

# A fresh home per run: settings, log and inbox of their own.
home() {
  local dir=$WORK/home-$1; rm -rf "$dir"; mkdir -p "$dir"
  printf '[General]\nauto_accept=true\nerror_reports=false\n' > "$dir/settings.ini"
  echo "$dir"
}
in_host() { local n=$1 dir=$2; shift 2
  ip netns exec qwb$n env HOME="$dir" XDG_DATA_HOME="$dir/data" QUORVEL_SETTINGS_FILE="$dir/settings.ini" \
    QUORVEL_DEVICE_NAME="host$n" "$@"; }
listening() { ip netns exec qwb$1 ss -Hltn "sport = :53317" | grep -q .; }
wait_listening() { for _ in $(seq 400); do listening "$1" && return 0; sleep 0.05; done; echo "host $1 never listened" >&2; return 1; }
count_files() { find "$1" -type f -name '*.bin' 2>/dev/null | wc -l; }
wait_files() { for _ in $(seq 6000); do [ "$(count_files "$1")" -ge "$2" ] && return 0; sleep 0.1; done; echo "only $(count_files "$1") of $2 arrived" >&2; return 1; }
clock() { date +%H:%M:%S.%3N; }
# The longest delay the window's loop probe logged between two clock() times (0 for none).
longest_stall() {
  cat "$1"/data/*/logs/*.log 2>/dev/null | awk -v from="$2" -v to="$3" '
    /Цикл событий опоздал/ && $1 >= from && $1 <= to { for (i = 1; i < NF; i++) if ($(i + 1) == "мс" && $i + 0 > most) most = $i + 0 }
    END { print most + 0 }'
}
seconds_between() { python3 -c "
h1, m1, s1 = '$1'.split(':'); h2, m2, s2 = '$2'.split(':')
print((int(h2) - int(h1)) * 3600 + (int(m2) - int(m1)) * 60 + float(s2) - float(s1))"; }
# When the window began sending: the clock time of its log line.
send_began() { grep -h "Замер: отправляем" "$1"/data/*/logs/*.log 2>/dev/null | head -1 | awk '{print $1}'; }

start_window() { # host home [VAR=value...] -> pid of /usr/bin/time around the window ($WINDOW_BIN, else the instrumented program, whose window has the loop probe)
  local n=$1 dir=$2 display=$((90 + $1))
  in_host "$n" "$dir" Xvfb ":$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
  for _ in $(seq 100); do DISPLAY=":$display" xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  in_host "$n" "$dir" env DISPLAY=":$display" QUORVEL_BENCH_LOOP_PROBE=1 "${@:3}" \
    /usr/bin/time -v -o "$dir/time.txt" "${WINDOW_BIN:-$INSTRUMENTED}" >"$dir/out.txt" 2>&1 &
  echo $!
}
# The processes of host $1 whose name matches $2 (an extended regular expression; a process
# name is cut to 15 characters: quorvel-send-in). Not pgrep or pkill inside the namespace: a
# network namespace hides no process, so they would reach every copy on the machine, another
# benchmark's too.
pids_in_host() { # host name-pattern
  local pid
  for pid in $(ip netns pids qwb$1); do grep -qxE "$2" "/proc/$pid/comm" 2>/dev/null && echo "$pid"; done
  return 0
}
signal_in_host() { # host signal name-pattern
  local pids; pids=$(pids_in_host "$1" "$3")
  [ -z "$pids" ] || kill "-$2" $pids 2>/dev/null || true
}
# Waits for the window and its display only: the other host's programs may still run, and the
# caller's next wait collects what has ended.
stop_window() { # host
  local name
  for name in 'quorvel-send(-in)?' Xvfb; do
    signal_in_host "$1" TERM "$name"
    for _ in $(seq 200); do [ -n "$(pids_in_host "$1" "$name")" ] || break; sleep 0.05; done
  done
}

row() { # label files bytes seconds [home from to]
  local rate mbs rss="—" cpu="—" stall="—"
  rate=$(calc "round($2 / $4)"); mbs=$(calc "round($3 / $4 / 1048576, 1)")
  if [ -n "${5:-}" ]; then rss=$(peak_rss_mib "$5/time.txt"); cpu=$(cpu_seconds "$5/time.txt"); stall="$(longest_stall "$5" "$6" "$7") ms"; fi
  echo "| $1 | $(calc "round($4, 2)") s | $rate | $mbs | $rss | $cpu | $stall |"
}

echo "| case | time | files/s | MiB/s | window peak RSS MiB | window CPU s | longest loop stall |"
echo "|---|---|---|---|---|---|---|"
for shape in $CASES; do
  count=${shape%x*}; kib=${shape#*x}
  src=$WORK/src-$shape; mkdir -p "$src"
  python3 - "$src" "$count" "$kib" <<'PY'
import os, sys
folder, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
block = os.urandom(1024 * min(kib, 1024))
for i in range(count):
    with open(os.path.join(folder, f"f{i:05d}.bin"), "wb") as out:
        for _ in range(max(1, kib // 1024) if kib >= 1024 else 1):
            out.write(block)
PY
  bytes=$(du -sb "$src" | cut -f1)

  # The window receives.
  rx=$(home rx); tx=$(home tx)
  start_window 1 "$rx" >/dev/null; wait_listening 1
  from=$(clock); t0=$(now); in_host 2 "$tx" "$BIN" send --to 10.232.0.1 "$src" >"$tx/send.txt" 2>&1
  wait_files "$rx/Downloads" "$count"; t1=$(now); to=$(clock)
  stop_window 1
  row "$shape: window receives" "$count" "$bytes" "$(calc "$t1 - $t0")" "$rx" "$from" "$to"

  # The command line receives.
  rx=$(home rx); tx=$(home tx)
  in_host 1 "$rx" "$BIN" receive --yes --dir "$rx/inbox" >"$rx/out.txt" 2>&1 &
  wait_listening 1
  t0=$(now); in_host 2 "$tx" "$BIN" send --to 10.232.0.1 "$src" >"$tx/send.txt" 2>&1
  wait_files "$rx/inbox" "$count"; t1=$(now)
  signal_in_host 1 INT quorvel-send; wait 2>/dev/null || true
  row "$shape: command line receives" "$count" "$bytes" "$(calc "$t1 - $t0")"

  # The window sends to the command line.
  rx=$(home rx); tx=$(home tx)
  in_host 1 "$rx" "$BIN" receive --yes --dir "$rx/inbox" >"$rx/out.txt" 2>&1 &
  wait_listening 1
  WINDOW_BIN=$INSTRUMENTED start_window 2 "$tx" QUORVEL_BENCH_SEND_PATH="$src" QUORVEL_BENCH_SEND_TO=10.232.0.1:53317 >/dev/null
  wait_files "$rx/inbox" "$count"; t1=$(now); to=$(clock)
  stop_window 2
  signal_in_host 1 INT quorvel-send; wait 2>/dev/null || true
  began=$(send_began "$tx")
  row "$shape: window sends" "$count" "$bytes" "$(seconds_between "$began" "$to")" "$tx" "$began" "$to"
  rm -rf "$src"
done
