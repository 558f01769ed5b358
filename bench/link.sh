#!/usr/bin/env bash
# The program against rsync to an rsync daemon and tar piped through nc over emulated links
# (tools/netlab/link.sh): the receiver (`receive --yes`) on test host 1, the sender (`send --to
# 10.235.0.1:PORT FOLDER`) on test host 2, and rsync and tar | nc between the same two hosts in
# the same run, alternating which goes first. Links: wired (1000 Mbit/s, 0.5 ms round trip), wifi (300 Mbit/s, 4 ms), slow-wifi
# (50 Mbit/s, 20 ms, 0.1 % loss), and loopback: both sides on 127.0.0.1 of a host that has
# nothing else (discovery runs there too, and must not reach the real network). Cases: 64k
# (2000 x 64 KiB), 1k (20 000 x 1 KiB in 200 nested folders, which send cuts into parts of
# 5000), photos (300 files of 2 to 8 MiB) and large (1 x LARGE_MIB MiB). Every tree that arrives
# is compared with its source by digest.
#
#   bench/link.sh [check|transfers|both]   (both by default; root only)
#
# check: for each emulated link, ping's idle round trip and iperf3's rate against the link's.
# transfers: one table of the best of RUNS runs: the program's time and rate, rsync's and
# tar | nc's, the ratios of the rates (within each run, then the best), the uploads in flight on
# average (from the sender's log: the sum of every upload's time over the time from the first
# upload's start to the last one's end), the CPU of each side of the program (per file, or per
# GiB for the large file and the photos) and of rsync, and the highest peak RSS of each side. A
# send that fails or delivers a wrong tree is counted as a failed run, with its logs kept.
# Knobs: RUNS (2), LINKS ("wired wifi slow-wifi loopback"), CASES ("64k 1k photos large"),
# LARGE_MIB (1024), STEP_SECONDS (1800: the longest wait for one transfer), BENCH_BUILD (a build
# folder of one's own, built already, to take the program from instead of build-release), BIN
# (the program itself, say a copy kept from before a change).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
source tools/netlab/link.sh

mode=${1:-both}
case $mode in check|transfers|both) ;; *) echo "usage: bench/link.sh [check|transfers|both]" >&2; exit 2 ;; esac
[ "$(id -u)" = 0 ] || { echo "bench/link.sh needs root: it creates network namespaces" >&2; exit 1; }
bench_install quorvel-send netlab-link
BIN=${BIN:-$PWD/$BENCH_BUILD_DIR/src/quorvel-send}
LINK_BIN=$PWD/$BENCH_BUILD_DIR/tools/netlab-link
RUNS=${RUNS:-2}
LINKS=${LINKS:-"wired wifi slow-wifi loopback"}
CASES=${CASES:-"64k 1k photos large"}
LARGE_MIB=${LARGE_MIB:-1024}
STEP_SECONDS=${STEP_SECONDS:-1800}
work=$(mktemp -d /var/tmp/quorvel-link-bench.XXXXXX)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  link_down
  link_loopback_down
  rm -rf "$work"
}
trap cleanup EXIT

# Ends the step, keeping its logs and what the link has moved and dropped so far for a look.
fail() { # message
  local kept
  kept=$(mktemp -d /var/tmp/quorvel-link-failed.XXXXXX)
  cp "$work"/*.out "$work"/*.err "$kept"/ 2>/dev/null || true
  cp -r "$work"/home-* "$kept"/ 2>/dev/null || true
  if [ -n "$LINK_PID" ]; then
    kill -USR1 "$LINK_PID" && sleep 0.2 && cp "$LINK_WORK/link.err" "$kept/netlab-link.txt"
  fi
  echo "$1 (logs kept in $kept)" >&2
  exit 1
}

emulated_links() { for name in $LINKS; do [ "$name" = loopback ] || echo "$name"; done; }

check_links() {
  printf '\nLink check, %s: ping from host 2 to host 1 at idle (median of 60), iperf3 host 2 -> host 1 for 10 s\n\n' "$(date -u +%F)"
  echo '| link | round trip configured | ping at idle | netlab-link adds | rate configured | iperf3 | retransmits | within 10 % |'
  echo '|---|---|---|---|---|---|---|---|'
  local name rtt rate loss ping server iperf bits retransmits
  for name in $(emulated_links); do
    read -r rtt rate loss <<< "$(link_shape "$name")"
    link_up_shape "$LINK_BIN" "$name"
    ping=$(link_idle_rtt_ms)
    link_host 1 iperf3 -s -1 -p 52301 >/dev/null 2>&1 &
    server=$!
    SERVER_SIDE="link_host 1" wait_for_port 52301
    iperf=$(link_host 2 iperf3 -c "$(link_address 1)" -p 52301 -t 10 -J)
    wait "$server"
    bits=$(echo "$iperf" | python3 -c 'import json, sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"])')
    retransmits=$(echo "$iperf" | python3 -c 'import json, sys; print(json.load(sys.stdin)["end"]["sum_sent"].get("retransmits", "?"))')
    echo "| $name$( [ "$loss" = 0 ] || echo ", $loss % loss") | $rtt ms | $ping ms | 2 x $LINK_DELAY_MS ms |" \
         "$rate Mbit/s | $(calc "f'{$bits / 1e6:.0f}'") Mbit/s | $retransmits |" \
         "$(calc "'yes' if abs($ping - $rtt) <= 0.1 * $rtt and abs($bits / 1e6 - $rate) <= 0.1 * $rate else 'no'") |"
    link_down
  done
}

# The sources, made once: random bytes, so nothing on the way can compress them.
make_case() { # name -> folder of that name under $work/data
  local folder=$work/data/$1
  [ -d "$folder" ] && return
  mkdir -p "$folder"
  case $1 in
    64k) make_files "$folder" 2000 65536 ;;
    1k) make_files "$folder" 20000 1024 nested ;;
    photos) make_files "$folder" 300 photos ;;
    large) head -c $((LARGE_MIB * 1024 * 1024)) /dev/urandom > "$folder/large.bin" ;;
  esac
  tree_digest "$folder" > "$work/data/$1.digest"
}
make_files() { # folder, count, bytes each or "photos" (2 to 8 MiB, the same sizes every time), [nested]
  python3 - "$@" <<'PY'
import os, random, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), sys.argv[3]
nested = len(sys.argv) > 4
sizes = random.Random(300)
for i in range(count):
    # Nested: 20 folders of 10 folders of 100 files, as a source tree or a photo library is.
    where = os.path.join(folder, f"d{i // 1000:02}", f"e{i // 100 % 10}") if nested else folder
    os.makedirs(where, exist_ok=True)
    n = sizes.randint(2 << 20, 8 << 20) if size == "photos" else int(size)
    with open(os.path.join(where, f"f{i:05}.{'jpg' if size == 'photos' else 'bin'}"), "wb") as f:
        f.write(os.urandom(n))
PY
}
# Every file's path and bytes, in one digest: a tree that arrived changed, short or with a
# file missing does not match.
tree_digest() { # folder
  python3 - "$1" <<'PY'
import hashlib, os, sys
root, digest = sys.argv[1], hashlib.blake2b()
for folder, dirs, files in sorted(os.walk(root)):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(folder, name)
        digest.update(os.path.relpath(path, root).encode() + b"\0")
        with open(path, "rb") as f:
            while block := f.read(1 << 20):
                digest.update(block)
        digest.update(b"\0")
print(digest.hexdigest())
PY
}
check_arrived() { # case name, folder that should hold it, who sent it
  [ "$(tree_digest "$2")" = "$(cat "$work/data/$1.digest")" ] ||
    fail "$3 over $link: the $1 tree arrived changed or incomplete in $2"
}

# Where the two sides of a run are: hosts 1 and 2 of the link, or both on host 0 (loopback).
receiver_host=1 sender_host=2 receiver_address=$(link_address 1)
use_link() { # name
  link=$1
  if [ "$link" = loopback ]; then
    link_loopback_up
    receiver_host=0 sender_host=0 receiver_address=127.0.0.1
  else
    link_up_shape "$LINK_BIN" "$link"
    receiver_host=1 sender_host=2 receiver_address=$(link_address 1)
  fi
}
leave_link() {
  if [ "$link" = loopback ]; then link_loopback_down; else link_down; fi
}

# A fresh home for one side: settings (accepting every request, no error reports), log, keys.
fresh_home() { # name
  local dir=$work/home-$1
  rm -rf "$dir" && mkdir -p "$dir"
  printf '[General]\nauto_accept=true\nerror_reports=false\n' > "$dir/settings.ini"
  echo "$dir"
}
as_program() { # host, home, command...
  local host=$1 home=$2; shift 2
  link_host "$host" env HOME="$home" XDG_DATA_HOME="$home/data" QUORVEL_SETTINGS_FILE="$home/settings.ini" \
    QUORVEL_DEVICE_NAME="host$host" QUORVEL_HTTP_PORT=53317 QUORVEL_DISCOVERY_PORT=53318 "$@"
}
# The receiving program's own pid: /usr/bin/time and timeout stand between it and the shell,
# and on loopback the sender runs on the same host.
receiver_pid() {
  local pid
  for pid in $(ip netns pids "qlk$receiver_host"); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = quorvel-send ] &&
      tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q " receive " && { echo "$pid"; return; }
  done
}
# From the last line of a /usr/bin/time -f '%M %U %S' report (a line about a signal may come
# first): the peak RSS in MiB, and the CPU seconds, user and system.
rss_mib() { calc "f'{$(tail -1 "$1" | awk '{print $1}') / 1024:.1f}'"; }
cpu_of() { tail -1 "$1" | awk '{printf "%.3f", $2 + $3}'; }
TIME_FORMAT='%M %U %S'

# Uploads in flight on average, from the sender's log: each upload's start ("Отправка «NAME»
# (SIZE) → ...") and end ("Отправлено «NAME»: ..."), matched by name in order, in ms.
uploads_in_flight() { # sender's standard error
  python3 - "$1" <<'PY'
import re, sys
def ms(clock):
    h, m, s = clock.split(":")
    return (int(h) * 3600 + int(m) * 60) * 1000 + round(float(s) * 1000)
started, busy, first, last = {}, 0, None, None
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    m = re.match(r"(\d\d:\d\d:\d\d\.\d\d\d)\s.*?(Отправка|Отправлено) «(.*)»(:| \()", line)
    if not m:
        continue
    at, what, name = ms(m.group(1)), m.group(2), m.group(3)
    if what == "Отправка":
        started.setdefault(name, []).append(at)
        first = at if first is None else min(first, at)
    elif started.get(name):
        busy += at - started[name].pop(0)
        last = at if last is None else max(last, at)
print(f"{busy / (last - first):.2f}" if first is not None and last is not None and last > first else "1.00")
PY
}

# One send of case $1 by the program; prints "seconds in-flight sender-rss receiver-rss
# sender-cpu receiver-cpu".
run_program() { # case
  local rx_home tx_home start end port=""
  rx_home=$(fresh_home receiver) tx_home=$(fresh_home sender)
  rm -rf "$work/inbox"
  as_program "$receiver_host" "$rx_home" timeout "$STEP_SECONDS" /usr/bin/time -f "$TIME_FORMAT" -o "$work/receiver.rss" \
    "$BIN" receive --yes --dir "$work/inbox" --json > "$work/receiver.out" 2> "$work/receiver.err" &
  local receiver=$!
  for _ in $(seq 200); do
    port=$(python3 -c 'import json, sys
for line in open(sys.argv[1]):
    event = json.loads(line)
    if event.get("event") == "ready": print(event["port"])' "$work/receiver.out" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "the receiver did not start over $link"
  start=$(now)
  if ! as_program "$sender_host" "$tx_home" timeout "$STEP_SECONDS" /usr/bin/time -f "$TIME_FORMAT" -o "$work/sender.rss" \
      "$BIN" send --to "$receiver_address:$port" --json --verbose "$work/data/$1" > "$work/sender.out" 2> "$work/sender.err"; then
    grep -E 'ERROR|WARN' "$work/sender.err" | head -5 >&2
    fail "the program's send of $1 over $link failed: $(tail -1 "$work/sender.out")"
  fi
  end=$(now)
  kill -INT "$(receiver_pid)"
  wait "$receiver" || true
  check_arrived "$1" "$work/inbox/$1" "the program"
  echo "$(calc "$end - $start") $(uploads_in_flight "$work/sender.err") $(rss_mib "$work/sender.rss") $(rss_mib "$work/receiver.rss")" \
       "$(cpu_of "$work/sender.rss") $(cpu_of "$work/receiver.rss")"
  rm -rf "$work/inbox"
  sync
}

# The same tree through tar | nc; prints seconds.
run_tar_nc() { # case
  rm -rf "$work/untar" && mkdir -p "$work/untar"
  link_host "$receiver_host" timeout "$STEP_SECONDS" sh -c "nc -l $receiver_address 53510 | tar -x -C '$work/untar'" &
  local reader=$! start end
  SERVER_SIDE="link_host $receiver_host" wait_for_port 53510
  start=$(now)
  link_host "$sender_host" timeout "$STEP_SECONDS" sh -c "tar -c -C '$work/data' '$1' | nc -N $receiver_address 53510"
  wait "$reader"
  end=$(now)
  check_arrived "$1" "$work/untar/$1" "tar | nc"
  calc "$end - $start"
  rm -rf "$work/untar"
  sync
}

# The same tree pushed by rsync to an rsync daemon on the receiving host, as a sync to a NAS
# goes; prints "seconds sender-rss daemon-rss sender-cpu daemon-cpu" (the daemon's figures
# include the process it forks for the transfer).
run_rsync() { # case
  rm -rf "$work/rsynced" && mkdir -p "$work/rsynced"
  cat > "$work/rsyncd.conf" <<CONF
use chroot = no
# No look-up of the client's name: a test host has no name server, and the look-up would wait for one.
reverse lookup = no
uid = root
gid = root
pid file = $work/rsyncd.pid
[in]
  path = $work/rsynced
  read only = false
CONF
  link_host "$receiver_host" timeout "$STEP_SECONDS" /usr/bin/time -f "$TIME_FORMAT" -o "$work/rsyncd.rss" \
    rsync --daemon --no-detach --config="$work/rsyncd.conf" --address="$receiver_address" --port=53520 &
  local daemon=$! start end
  SERVER_SIDE="link_host $receiver_host" wait_for_port 53520
  start=$(now)
  link_host "$sender_host" timeout "$STEP_SECONDS" /usr/bin/time -f "$TIME_FORMAT" -o "$work/rsync.rss" \
    rsync -a "$work/data/$1" "rsync://$receiver_address:53520/in/"
  end=$(now)
  kill -TERM "$(cat "$work/rsyncd.pid")"
  wait "$daemon" || true
  check_arrived "$1" "$work/rsynced/$1" "rsync"
  echo "$(calc "$end - $start") $(rss_mib "$work/rsync.rss") $(rss_mib "$work/rsyncd.rss") $(cpu_of "$work/rsync.rss") $(cpu_of "$work/rsyncd.rss")"
  rm -rf "$work/rsynced"
  sync
}

# A failed send is a finding, not the end of the benchmark: its logs are kept, the run counts
# as failed in the table and the others go on. Prints the figures, or nothing after a failure.
try_program() { # case
  local figures status
  set +e
  figures=$(set -e; run_program "$1")
  status=$?
  set -e
  if [ "$status" = 0 ]; then echo "$figures"; return; fi
  stop_programs
  echo "$link $1" >> "$work/results/failed"
}
signal_programs() { # signal
  local host pid
  for host in $receiver_host $sender_host; do
    for pid in $(ip netns pids "qlk$host"); do
      [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = quorvel-send ] && kill "-$1" "$pid" 2>/dev/null
    done
  done
  return 0
}
stop_programs() {
  signal_programs INT
  sleep 2
  signal_programs KILL
}

# What a case is measured in, and what it should reach on a link.
files_of() { case $1 in 64k) echo 2000 ;; 1k) echo 20000 ;; photos) echo 300 ;; large) echo 1 ;; esac; }
bytes_of() { # the bytes of the case's tree
  case $1 in
    64k) echo $((2000 * 65536)) ;; 1k) echo $((20000 * 1024)) ;; large) echo $((LARGE_MIB * 1048576)) ;;
    photos) du -sb --apparent-size "$work/data/photos" | cut -f1 ;;
  esac
}
case_label() { case $1 in 64k) echo "2000 x 64 KiB" ;; 1k) echo "20 000 x 1 KiB nested" ;; photos) echo "300 photos" ;; large) echo "1 x $LARGE_MIB MiB" ;; esac; }
rate_text() { # case, seconds
  if [ "$1" = large ] || [ "$1" = photos ]; then calc "f'{$(bytes_of "$1") / $2 / 2**20:.1f} MiB/s'"
  else calc "f'{$(files_of "$1") / $2:.0f} files/s'"; fi
}
# CPU seconds in the unit the case is read in: microseconds per file, or seconds per GiB.
cpu_text() { # case, seconds
  if [ "$1" = large ] || [ "$1" = photos ]; then calc "f'{$2 / ($(bytes_of "$1") / 2**30):.2f} s/GiB'"
  else calc "f'{$2 * 1e6 / $(files_of "$1"):.0f} us/file'"; fi
}
met() { calc "'met' if $1 else 'missed'"; }
target_text() { # case, link, ratio to rsync, ratio to tar | nc, sender RSS, receiver RSS
  local goal="" rss=32
  case $1/$2 in
    64k/loopback) goal="vs rsync >= 1.0: $(met "$3 >= 1.0"); vs tar >= 0.8: $(met "$4 >= 0.8")" ;;
    1k/loopback) goal="vs rsync >= 0.8: $(met "$3 >= 0.8")" ;;
    1k/*) goal="vs rsync >= 1.0: $(met "$3 >= 1.0")" ;;
    large/* | photos/*) rss=64 ;;
  esac
  echo "${goal:+$goal; }RSS < $rss MiB: $(met "$5 < $rss and $6 < $rss")"
}

# Every case on the current link, RUNS times; one line per run in $work/results/LINK-CASE:
# program seconds, tar seconds, ratio to tar, in flight, sender RSS, receiver RSS, sender CPU,
# receiver CPU, rsync seconds, ratio to rsync, rsync's sender RSS, daemon RSS, sender CPU,
# daemon CPU.
measure_link() {
  local name run program tar rsync
  for name in $CASES; do
    make_case "$name"
    for run in $(seq "$RUNS"); do
      # Alternating the order, so that none always finds the page cache as another left it.
      if [ $((run % 2)) = 1 ]; then
        program=$(try_program "$name"); rsync=$(run_rsync "$name"); tar=$(run_tar_nc "$name")
      else
        tar=$(run_tar_nc "$name"); rsync=$(run_rsync "$name"); program=$(try_program "$name")
      fi
      [ -n "$program" ] || continue
      read -r seconds flight tx_rss rx_rss tx_cpu rx_cpu <<< "$program"
      read -r rsync_seconds rsync_figures <<< "$rsync"
      echo "$seconds $tar $(calc "$tar / $seconds") $flight $tx_rss $rx_rss $tx_cpu $rx_cpu" \
           "$rsync_seconds $(calc "$rsync_seconds / $seconds") $rsync_figures" >> "$work/results/$link-$name"
    done
  done
}
# Of column $2 of file $1: the smallest (a time, a CPU or memory figure) or the largest (a ratio).
least() { sort -g -k"$2","$2" "$1" | head -1 | awk -v c="$2" '{print $c}'; }
most() { sort -g -k"$2","$2" "$1" | tail -1 | awk -v c="$2" '{print $c}'; }

transfers() {
  mkdir -p "$work/results" "$work/data"
  local links_line="" name
  for name in $LINKS; do
    use_link "$name"
    [ "$name" = loopback ] || links_line+=" $name: ping at idle $LINK_IDLE_RTT_MS ms, netlab-link delay 2 x $LINK_DELAY_MS ms;"
    measure_link
    leave_link
    if [ "$name" != loopback ]; then
      links_line+=" $(echo "$LINK_SUMMARY" | grep -o '[0-9]* dropped by the queue' | awk '{n += $1} END {print n + 0}') frames dropped by the queue,"
      links_line+=" $(echo "$LINK_SUMMARY" | grep -o '[0-9]* lost' | awk '{n += $1} END {print n + 0}') lost."
    fi
  done

  printf '\nThe program against rsync and tar | nc over emulated links, %s, best of %s run(s), load average %s\n\n' \
    "$(date -u +%F)" "$RUNS" "$(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Links:$links_line"
  echo
  echo '| link | case | program | rsync | tar \| nc | vs rsync | vs tar | uploads in flight | CPU sender / receiver | peak RSS MiB sender / receiver | rsync CPU sender / daemon, RSS MiB | targets |'
  echo '|---|---|---|---|---|---|---|---|---|---|---|---|'
  local file seconds tar ratio flight tx_rss rx_rss tx_cpu rx_cpu rsync_seconds rsync_ratio failed
  touch "$work/results/failed"
  for name in $LINKS; do
    for c in $CASES; do
      file=$work/results/$name-$c
      failed=$(grep -cx "$name $c" "$work/results/failed" || true)
      if [ ! -s "$file" ]; then
        echo "| $name | $(case_label "$c") | failed in all $failed runs | | | | | | | | | |"
        continue
      fi
      seconds=$(least "$file" 1) tar=$(least "$file" 2) ratio=$(most "$file" 3) flight=$(median "$file" 4)
      tx_rss=$(most "$file" 5) rx_rss=$(most "$file" 6) tx_cpu=$(least "$file" 7) rx_cpu=$(least "$file" 8)
      rsync_seconds=$(least "$file" 9) rsync_ratio=$(most "$file" 10)
      echo "| $name | $(case_label "$c") | $(calc "f'{$seconds:.2f}'") s, $(rate_text "$c" "$seconds") |" \
           "$(calc "f'{$rsync_seconds:.2f}'") s, $(rate_text "$c" "$rsync_seconds") |" \
           "$(calc "f'{$tar:.2f}'") s, $(rate_text "$c" "$tar") | $(calc "f'{$rsync_ratio:.2f}'") | $(calc "f'{$ratio:.2f}'") |" \
           "$flight | $(cpu_text "$c" "$tx_cpu") / $(cpu_text "$c" "$rx_cpu") | $tx_rss / $rx_rss |" \
           "$(cpu_text "$c" "$(least "$file" 13)") / $(cpu_text "$c" "$(least "$file" 14)"), $(most "$file" 11) / $(most "$file" 12) |" \
           "$(target_text "$c" "$name" "$rsync_ratio" "$ratio" "$tx_rss" "$rx_rss")$(
             [ "$failed" = 0 ] || echo "; the program failed in $failed of $RUNS runs") |"
    done
  done
}

[ "$mode" = transfers ] || check_links
[ "$mode" = check ] || transfers
