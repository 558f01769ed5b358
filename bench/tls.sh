#!/usr/bin/env bash
# What TLS costs a large file: one file of SIZE_MIB MiB (1024) from `send --to ADDRESS:PORT` on
# test host 2 to `receive --yes` on test host 1, over TLS, and the same program on the plain
# protocol, beside iperf3 and curl uploading over HTTPS to nginx, which stores the file
# (WebDAV PUT), between the same two hosts in the same run. The four alternate, each run
# starting with the next one, so that none always finds the page cache as another left it.
#
#   bench/tls.sh   (root only: it makes the hosts, network namespaces, and removes them)
#
# Links (LINKS, "veth wired"): veth, the two hosts joined by a veth pair, nothing between them
# but the kernel, so the machine's CPU decides; wired, the emulated gigabit LAN of bench/link.sh
# (tools/netlab/link.sh). Plain is the program with QUORVEL_BENCH_PLAIN=1 on both sides
# (tools/quorvel-send-instrumented: the program without its key, so it announces no TLS); the
# program users get has no such lever. Every arrival is compared with the source, and each
# program run must have been encrypted, or not, as meant.
# One table per link of medians over RUNS runs (5): seconds and MiB/s of each, TLS's rate over
# iperf3's and over curl -> nginx's (within each run, then the median), the highest peak RSS
# and the median CPU seconds of each side, and the targets: TLS >= 0.5 x iperf3 and
# >= 1.0 x curl -> nginx, RSS < 48 MiB on each side.
# Knobs: RUNS, LINKS, SIZE_MIB, STEP_SECONDS (600: the longest one transfer may take),
# BUILD_DIR (build-relwithdebinfo: made here as RelWithDebInfo, the build for use with symbols),
# KEEP=1 (the work folder under /var/tmp, with the last run's logs, stays).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
source tools/netlab/link.sh

[ "$(id -u)" = 0 ] || { echo "bench/tls.sh needs root: it creates network namespaces" >&2; exit 1; }
for n in 1 2; do
  # link.sh's hosts are shared with bench/link.sh: never take over another run's.
  ! ip netns list | grep -qw "qlk$n" || { echo "test host qlk$n exists: another benchmark runs" >&2; exit 1; }
done
RUNS=${RUNS:-5}
LINKS=${LINKS:-"veth wired"}
SIZE_MIB=${SIZE_MIB:-1024}
STEP_SECONDS=${STEP_SECONDS:-600}
BUILD_DIR=${BUILD_DIR:-build-relwithdebinfo}

missing=()
for package in iperf3 nginx time curl openssl python3 iproute2; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  systemctl disable --now nginx >/dev/null 2>&1 || true
fi
scripts/install-deps.sh
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BUILD_TESTS=OFF >/dev/null
fi
grep -q '^CMAKE_BUILD_TYPE:STRING=RelWithDebInfo$' "$BUILD_DIR/CMakeCache.txt" ||
  { echo "$BUILD_DIR is not a RelWithDebInfo build" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target quorvel-send quorvel-send-instrumented netlab-link >/dev/null
BIN=$PWD/$BUILD_DIR/src/quorvel-send
PLAIN_BIN=$PWD/$BUILD_DIR/tools/quorvel-send-instrumented
LINK_BIN=$PWD/$BUILD_DIR/tools/netlab-link

work=$(mktemp -d /var/tmp/quorvel-tls-bench.XXXXXX)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  link_down
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$1 (logs in $work, kept with KEEP=1)" >&2; tail -5 "$work"/*.err >&2 2>/dev/null || true; exit 1; }

# Host 1 and host 2 of link.sh, joined by a veth pair instead of netlab-link.
veth_up() {
  link_down
  link_namespace 1 && link_namespace 2
  ip link add eth0 netns qlk1 type veth peer name eth0 netns qlk2
  for n in 1 2; do
    link_host "$n" ip addr add "$(link_address "$n")/24" dev eth0
    link_host "$n" ip link set eth0 up
    link_host "$n" ip route add default via "$(link_address 254)" dev eth0
  done
}
use_link() { # name
  if [ "$1" = veth ]; then veth_up; else link_up_shape "$LINK_BIN" "$1"; fi
}
receiver_address=$(link_address 1)

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$work/large.bin"
size=$(stat -c %s "$work/large.bin")

# A fresh home for one side each run: a first contact, so a key is pinned anew every time. The
# receiver accepts by --yes, not by its settings, so that it prints each request.
fresh_home() { # name
  local dir=$work/home-$1
  rm -rf "$dir" && mkdir -p "$dir"
  printf '[General]\nerror_reports=false\n' > "$dir/settings.ini"
  echo "$dir"
}
as_program() { # host, home, command...
  local host=$1 home=$2; shift 2
  link_host "$host" env HOME="$home" XDG_DATA_HOME="$home/data" QUORVEL_SETTINGS_FILE="$home/settings.ini" \
    QUORVEL_DEVICE_NAME="host$host" QUORVEL_HTTP_PORT=53317 QUORVEL_DISCOVERY_PORT=53318 "$@"
}
# The receiving program's own pid: /usr/bin/time and timeout stand between it and the shell.
receiver_pid() {
  local pid
  for pid in $(ip netns pids qlk1); do
    case $(cat "/proc/$pid/comm" 2>/dev/null) in quorvel-send*) ;; *) continue ;; esac
    tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q " receive " && { echo "$pid"; return; }
  done
}
json_event() { # file, event name, member: that member of the first such event
  python3 - "$@" <<'PY'
import json, sys
for line in open(sys.argv[1]):
    try:
        event = json.loads(line)
    except ValueError:
        continue
    if event.get("event") == sys.argv[2]:
        print(json.dumps(event.get(sys.argv[3])))
        break
PY
}

# One send by the program; prints "seconds sender-rss receiver-rss sender-cpu receiver-cpu".
run_program() { # tls|plain
  local binary=$BIN lever=() rx_home tx_home port="" start end
  if [ "$1" = plain ]; then binary=$PLAIN_BIN lever=(QUORVEL_BENCH_PLAIN=1); fi
  rx_home=$(fresh_home receiver) tx_home=$(fresh_home sender)
  rm -rf "$work/inbox"
  as_program 1 "$rx_home" env "${lever[@]}" timeout "$STEP_SECONDS" /usr/bin/time -v -o "$work/receiver.time" \
    "$binary" receive --yes --dir "$work/inbox" --json > "$work/receiver.out" 2> "$work/receiver.err" &
  local receiver=$!
  for _ in $(seq 200); do
    port=$(json_event "$work/receiver.out" ready port 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "the receiver did not start"
  start=$(now)
  as_program 2 "$tx_home" env "${lever[@]}" timeout "$STEP_SECONDS" /usr/bin/time -v -o "$work/sender.time" \
    "$binary" send --to "$receiver_address:$port" --json "$work/large.bin" > "$work/sender.out" 2> "$work/sender.err" ||
    fail "the $1 send failed: $(tail -1 "$work/sender.out")"
  end=$(now)
  kill -INT "$(receiver_pid)"
  wait "$receiver" || true
  cmp -s "$work/large.bin" "$work/inbox/large.bin" || fail "the $1 send delivered a changed file"
  local secure
  secure=$(json_event "$work/receiver.out" request secure)
  if [ "$1" = tls ]; then
    [ "$secure" = true ] && [ -n "$(json_event "$work/sender.out" encrypted code)" ] ||
      fail "the TLS run was not encrypted (receiver: secure $secure)"
  else
    [ "$secure" = false ] && [ -z "$(json_event "$work/sender.out" encrypted code)" ] ||
      fail "the plain run was encrypted (receiver: secure $secure)"
  fi
  echo "$(calc "$end - $start") $(peak_rss_mib "$work/sender.time") $(peak_rss_mib "$work/receiver.time")" \
       "$(cpu_seconds "$work/sender.time") $(cpu_seconds "$work/receiver.time")"
  rm -rf "$work/inbox"
  sync
}

# iperf3 moving the same number of bytes; prints "seconds".
run_iperf() {
  link_host 1 iperf3 -s -1 -p 52301 >/dev/null 2>&1 &
  local server=$!
  SERVER_SIDE="link_host 1" wait_for_port 52301
  link_host 2 iperf3 -c "$receiver_address" -p 52301 -n "$size" -J |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["end"]["sum_received"]["seconds"])'
  wait "$server" || true
}

# nginx storing PUT bodies over TLS 1.3 with a P-256 certificate for host 1's address, as
# the program's own; curl checks it against that certificate.
nginx_setup() {
  local dir=$work/nginx
  mkdir -p "$dir/body" "$dir/root"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=tls-bench \
    -addext "subjectAltName=IP:$receiver_address" -keyout "$dir/key.pem" -out "$dir/certificate.pem" 2>/dev/null
  cat > "$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $dir/body;
  server {
    listen $receiver_address:53443 ssl;
    ssl_certificate $dir/certificate.pem;
    ssl_certificate_key $dir/key.pem;
    ssl_protocols TLSv1.3;
    root $dir/root;
    location / {
      dav_methods PUT;
      client_max_body_size 0;
    }
  }
}
CONF
}
# One upload; prints "seconds curl-rss nginx-rss curl-cpu nginx-cpu".
run_nginx() {
  local dir=$work/nginx start end code
  link_host 1 /usr/bin/time -v -o "$dir/nginx.time" nginx -c "$dir/nginx.conf" &
  local server=$!
  SERVER_SIDE="link_host 1" wait_for_port 53443
  start=$(now)
  code=$(link_host 2 timeout "$STEP_SECONDS" /usr/bin/time -v -o "$dir/curl.time" curl -sS --cacert "$dir/certificate.pem" \
    -o /dev/null -w '%{http_code}' -T "$work/large.bin" "https://$receiver_address:53443/large.bin")
  end=$(now)
  kill -QUIT "$(cat "$dir/nginx.pid")"
  wait "$server" || true
  [ "$code" = 201 ] && cmp -s "$work/large.bin" "$dir/root/large.bin" || fail "nginx did not store the file (HTTP $code)"
  echo "$(calc "$end - $start") $(peak_rss_mib "$dir/curl.time") $(peak_rss_mib "$dir/nginx.time")" \
       "$(cpu_seconds "$dir/curl.time") $(cpu_seconds "$dir/nginx.time")"
  rm -f "$dir/root/large.bin"
  sync
}

methods=(tls plain iperf nginx)
measure() { # method -> one line appended to $work/results/LINK-METHOD
  case $1 in
    tls|plain) run_program "$1" ;;
    iperf) run_iperf ;;
    nginx) run_nginx ;;
  esac >> "$work/results/$link-$1"
}

rate() { calc "f'{$size / $1 / 2**20:.0f}'"; }
column() { awk -v n="$2" '{print $n}' "$1"; }
highest() { sort -g -k"$2","$2" "$1" | tail -1 | awk -v n="$2" '{print $n}'; }

mkdir -p "$work/results"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for link in $LINKS; do
  use_link "$link"
  nginx_setup
  for run in $(seq "$RUNS"); do
    for i in 0 1 2 3; do measure "${methods[$(( (run + i) % 4 ))]}"; done
  done
  link_down
  # Ratios within each run: TLS against iperf3 and against curl -> nginx.
  paste -d' ' <(column "$work/results/$link-tls" 1) <(column "$work/results/$link-iperf" 1) \
    <(column "$work/results/$link-nginx" 1) | awk '{print $2 / $1, $3 / $1}' > "$work/results/$link-ratios"
done

printf '\nThe program over TLS and plain, iperf3 and curl -> nginx (HTTPS, WebDAV PUT): 1 x %s MiB from test host 2 to test host 1, %s, %s runs each, load average %s before, %s after\n' \
  "$SIZE_MIB" "$(date -u +%F)" "$RUNS" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)"
for link in $LINKS; do
  r=$work/results/$link
  tls=$(median "$r-tls" 1) plain=$(median "$r-plain" 1) iperf=$(median "$r-iperf" 1) nginx=$(median "$r-nginx" 1)
  vs_iperf=$(median "$r-ratios" 1) vs_nginx=$(median "$r-ratios" 2)
  printf '\n%s\n\n' "$([ "$link" = veth ] && echo "veth pair (no link between the hosts but the kernel)" || echo "$link: ping at idle $LINK_IDLE_RTT_MS ms")"
  echo '| what | seconds | MiB/s | peak RSS MiB sender / receiver | CPU s sender / receiver |'
  echo '|---|---|---|---|---|'
  row() { # label, file, median seconds
    echo "| $1 | $(calc "f'{$3:.2f}'") | $(rate "$3") | $(highest "$2" 2) / $(highest "$2" 3) | $(median "$2" 4) / $(median "$2" 5) |"
  }
  row "program, TLS" "$r-tls" "$tls"
  row "program, plain" "$r-plain" "$plain"
  echo "| iperf3 | $(calc "f'{$iperf:.2f}'") | $(rate "$iperf") | | |"
  row "curl -> nginx, HTTPS PUT (curl / nginx)" "$r-nginx" "$nginx"
  echo
  echo "TLS: $(calc "f'{$vs_iperf:.2f}'") x iperf3 (>= 0.5: $(calc "'met' if $vs_iperf >= 0.5 else 'missed'")), $(calc "f'{$vs_nginx:.2f}'") x curl -> nginx (>= 1.0: $(calc "'met' if $vs_nginx >= 1.0 else 'missed'")), $(calc "f'{$plain / $tls:.2f}'") x plain;" \
       "RSS < 48 MiB each side: $(calc "'met' if max($(highest "$r-tls" 2), $(highest "$r-tls" 3)) < 48 else 'missed'")."
done
