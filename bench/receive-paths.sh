#!/usr/bin/env bash
# The receive server's two ways of storing a large body, side by side: straight from the socket
# into the file inside the system (splice through a pipe) and through the server's memory
# (receive-bench-server --ordinary). curl uploads one file (1 GiB unless SIZE_MIB says
# otherwise) on loopback into a save folder on the disk and into one on a tmpfs; the two ways
# alternate, RUNS times each (5 by default). Prints the medians and what the direct way saves.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
source bench/common.sh
bench_install receive-bench-server

work=$(mktemp -d /var/tmp/quorvel-paths.XXXXXX)
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  umount "$work/tmpfs" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
payload=$work/payload.bin
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$payload"
bytes=$(stat -c %s "$payload")
mkdir -p "$work/disk" "$work/tmpfs"
mount -t tmpfs -o size=$((size_mib * 2))m tmpfs "$work/tmpfs"

# One upload into folder, the way given (direct or ordinary); prints bytes per second and CPU
# seconds per GiB.
upload() {
  local way=$1 folder=$2 port=53402 flags=()
  [ "$way" = ordinary ] && flags=(--ordinary)
  QUORVEL_HTTP_PORT=$port /usr/bin/time -v -o "$work/server.time" \
    build-release/bench/receive-bench-server "${flags[@]}" "$folder/save" >/dev/null &
  local server=$!
  wait_for_port $port
  curl -sS -o /dev/null "http://127.0.0.1:$port/api/transfer-request" \
    -H 'content-type: application/json; charset=utf-8' \
    --data-binary "{\"sessionId\":\"b\",\"from\":{\"id\":\"bench\",\"name\":\"bench\"},\"files\":[{\"id\":\"f\",\"name\":\"payload.bin\",\"size\":$bytes,\"mime\":\"application/octet-stream\"}]}"
  local rate
  rate=$(curl -sS -o /dev/null -w '%{speed_upload}' -X POST -T "$payload" "http://127.0.0.1:$port/api/upload?session=b&file=f")
  wait $server
  cmp -s "$payload" "$folder/save/payload.bin" || { echo "the received file differs from the sent one" >&2; exit 1; }
  rm -rf "$folder/save"
  sync
  echo "$rate $(calc "$(cpu_seconds "$work/server.time") / ($bytes / 2**30)")"
}

printf '\nThe receive server storing %s MiB from curl on loopback, median of %s alternated runs, %s\n\n' \
  "$size_mib" "$runs" "$(date -u +%F)"
echo '| target | way | MiB/s | CPU s per GiB | CPU saved by direct | rate gained by direct |'
echo '|---|---|---|---|---|---|'
for target in disk tmpfs; do
  : > "$work/direct.runs"; : > "$work/ordinary.runs"
  for _ in $(seq "$runs"); do
    upload direct "$work/$target" >> "$work/direct.runs"
    upload ordinary "$work/$target" >> "$work/ordinary.runs"
  done
  for way in direct ordinary; do
    declare "${way}_rate=$(median "$work/$way.runs" 1)" "${way}_cpu=$(median "$work/$way.runs" 2)"
  done
  saved=$(calc "f'{100 * (1 - $direct_cpu / $ordinary_cpu):.0f} %'")
  gained=$(calc "f'{100 * ($direct_rate / $ordinary_rate - 1):.0f} %'")
  echo "| $target | direct | $(calc "f'{$direct_rate / 2**20:.0f}'") | $(calc "f'{$direct_cpu:.2f}'") | $saved | $gained |"
  echo "| $target | ordinary | $(calc "f'{$ordinary_rate / 2**20:.0f}'") | $(calc "f'{$ordinary_cpu:.2f}'") | | |"
  printf 'runs (%s, direct then ordinary, bytes/s and CPU s/GiB):\n%s\n%s\n' "$target" "$(tr '\n' ';' < "$work/direct.runs")" "$(tr '\n' ';' < "$work/ordinary.runs")" >&2
done
