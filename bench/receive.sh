#!/usr/bin/env bash
# Receive benchmark. curl streams one file (2 GiB unless SIZE_MIB says otherwise) to the receive
# server on loopback; in the same run the machine's loopback TCP ceiling is measured with iperf3
# and nginx receives the same upload into a file. Prints a markdown table.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-2048}
source bench/common.sh
bench_install receive-bench-server

work=$(mktemp -d /var/tmp/quorvel-bench.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
payload=$work/payload.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$payload"
bytes=$(stat -c %s "$payload")
# Each receiver starts with no dirty pages of another waiting to be written back.
sync

per_gib() { calc "f'{$1 / ($bytes / 2**30):.2f}'"; }
mib_s() { calc "f'{$1 / 2**20:.0f}'"; }

loopback=$(tcp_bytes_per_second)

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

write_nginx_config "$work/nginx"

# Page-cache writes are noisy here: alternate the two receivers and report medians.
runs=${RUNS:-3}
for i in $(seq "$runs"); do
  echo "$(run_quorvel) $(peak_rss_mib "$work/quorvel.time") $(cpu_seconds "$work/quorvel.time")" >> "$work/quorvel.runs"
  echo "$(run_nginx "$work/nginx" "$payload") $(peak_rss_mib "$work/nginx/nginx.time") $(cpu_seconds "$work/nginx/nginx.time")" >> "$work/nginx.runs"
done
quorvel=$(median "$work/quorvel.runs" 1)
nginx=$(median "$work/nginx.runs" 1)

printf '\nReceive benchmark: %s MiB uploads over loopback (curl -T), median of %s runs each, %s\n\n' \
  "$size_mib" "$runs" "$(date -u +%F)"
echo '| receiver | MiB/s | x loopback | peak RSS MiB | CPU s per GiB |'
echo '|---|---|---|---|---|'
echo "| loopback TCP (iperf3) | $(mib_s "$loopback") | 1.00 | | |"
echo "| quorvel-send receive server | $(mib_s "$quorvel") | $(calc "f'{$quorvel / $loopback:.2f}'") | $(median "$work/quorvel.runs" 2) | $(per_gib "$(median "$work/quorvel.runs" 3)") |"
echo "| nginx (client_body_in_file_only) | $(mib_s "$nginx") | $(calc "f'{$nginx / $loopback:.2f}'") | $(median "$work/nginx.runs" 2) | $(per_gib "$(median "$work/nginx.runs" 3)") |"
printf '\nquorvel / nginx: %s\n' "$(calc "f'{$quorvel / $nginx:.2f}'")"
