#!/usr/bin/env bash
# Receive benchmark. curl streams one file (2 GiB unless SIZE_MIB says otherwise) to the receive
# server on loopback; in the same run the machine's loopback TCP ceiling is measured with iperf3
# and nginx receives the same upload into a file. Prints a markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-2048}
bench_packages=(iperf3 nginx-light time curl python3 iproute2)
missing=()
for package in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  systemctl disable --now nginx >/dev/null 2>&1 || true
fi
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-release --target receive-bench-server >/dev/null

work=$(mktemp -d /var/tmp/quorvel-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
payload=$work/payload.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$payload"
bytes=$(stat -c %s "$payload")
# Each receiver starts with no dirty pages of another waiting to be written back.
sync

# Watches for the listening socket without connecting to it (iperf3 -1 serves one client).
wait_for_port() {
  for _ in $(seq 200); do ss -Hltn "sport = :$1" | grep -q . && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; return 1
}
# From /usr/bin/time -v output: peak RSS in MiB and CPU seconds (user + system).
peak_rss_mib() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }
cpu_seconds() { awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$1"; }
per_gib() { python3 -c "print(f'{$1 / ($bytes / 2**30):.2f}')"; }
mib_s() { python3 -c "print(f'{$1 / 2**20:.0f}')"; }

# Loopback TCP ceiling.
iperf3 -s -1 -p 52301 >/dev/null 2>&1 &
wait_for_port 52301
loopback=$(iperf3 -c 127.0.0.1 -p 52301 -t 5 -J | python3 -c \
  'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 8)')

# One upload to Quorvel Send's receive server; prints bytes per second and leaves its
# /usr/bin/time report in $work/quorvel.time.
run_quorvel() {
  local port=53401
  QUORVEL_HTTP_PORT=$port /usr/bin/time -v -o "$work/quorvel.time" \
    build-release/bench/receive-bench-server "$work/save" >/dev/null &
  local server=$!
  wait_for_port $port
  curl -sS -o /dev/null "http://127.0.0.1:$port/api/transfer-request" \
    -H 'content-type: application/json; charset=utf-8' \
    --data-binary "{\"sessionId\":\"b\",\"from\":{\"id\":\"bench\",\"name\":\"bench\"},\"files\":[{\"id\":\"f\",\"name\":\"payload.bin\",\"size\":$bytes,\"mime\":\"application/octet-stream\"}]}"
  curl -sS -o /dev/null -w '%{speed_upload}' -X POST -T "$payload" "http://127.0.0.1:$port/api/upload?session=b&file=f"
  wait $server
  cmp -s "$payload" "$work/save/payload.bin" || { echo "the received file differs from the sent one" >&2; exit 1; }
  rm -rf "$work/save"
  sync
}

# nginx, reading the body into a file before answering (client_body_in_file_only).
mkdir -p "$work/nginx/body"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:53402;
    location / {
      client_body_in_file_only on;
      client_max_body_size 0;
      proxy_pass_request_body off;
      proxy_set_header Content-Length "";
      proxy_pass http://127.0.0.1:53403;
    }
  }
  server { listen 127.0.0.1:53403; location / { return 200 "ok"; } }
}
CONF
run_nginx() {
  /usr/bin/time -v -o "$work/nginx.time" nginx -c "$work/nginx/nginx.conf" &
  local nginx_pid=$!
  wait_for_port 53402
  curl -sS -o /dev/null -w '%{speed_upload}' -X POST -T "$payload" "http://127.0.0.1:53402/upload"
  kill -QUIT "$(cat "$work/nginx/nginx.pid")"
  wait $nginx_pid || true
  rm -rf "$work/nginx/body"/*
  sync
}

# Page-cache writes are noisy here: alternate the two receivers and report medians.
runs=${RUNS:-3}
for i in $(seq "$runs"); do
  echo "$(run_quorvel) $(peak_rss_mib "$work/quorvel.time") $(cpu_seconds "$work/quorvel.time")" >> "$work/quorvel.runs"
  echo "$(run_nginx) $(peak_rss_mib "$work/nginx.time") $(cpu_seconds "$work/nginx.time")" >> "$work/nginx.runs"
done
# Median of column $2 in file $1.
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
quorvel=$(median "$work/quorvel.runs" 1)
nginx=$(median "$work/nginx.runs" 1)

printf '\nReceive benchmark: %s MiB uploads over loopback (curl -T), median of %s runs each, %s\n\n' \
  "$size_mib" "$runs" "$(date -u +%F)"
echo '| receiver | MiB/s | x loopback | peak RSS MiB | CPU s per GiB |'
echo '|---|---|---|---|---|'
echo "| loopback TCP (iperf3) | $(mib_s "$loopback") | 1.00 | | |"
echo "| quorvel-send receive server | $(mib_s "$quorvel") | $(python3 -c "print(f'{$quorvel / $loopback:.2f}')") | $(median "$work/quorvel.runs" 2) | $(per_gib "$(median "$work/quorvel.runs" 3)") |"
echo "| nginx (client_body_in_file_only) | $(mib_s "$nginx") | $(python3 -c "print(f'{$nginx / $loopback:.2f}')") | $(median "$work/nginx.runs" 2) | $(per_gib "$(median "$work/nginx.runs" 3)") |"
printf '\nquorvel / nginx: %s\n' "$(python3 -c "print(f'{$quorvel / $nginx:.2f}')")"
