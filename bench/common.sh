# Shared by the benchmark scripts: installing their tools, building, and reading figures.
# Sourced, not run.

bench_install() {
  local missing=()
  for package in iperf3 nginx-light time curl python3 iproute2 netcat-openbsd rsync; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    systemctl disable --now nginx >/dev/null 2>&1 || true
  fi
  scripts/install-deps.sh
  # BENCH_BUILD names a build folder of one's own, built already: taken as it is.
  [ -z "${BENCH_BUILD:-}" ] || return 0
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_BUILD_TESTS=OFF >/dev/null
  cmake --build build-release --target "$@" >/dev/null
}
BENCH_BUILD_DIR=${BENCH_BUILD:-build-release}

# Watches for the listening socket without connecting to it (iperf3 -1 serves one client).
# Where the serving and the asking side of a measurement run: a command prefix such as
# "ip netns exec qtb1", or nothing for this host (the default).
SERVER_SIDE=${SERVER_SIDE:-}
CLIENT_SIDE=${CLIENT_SIDE:-}
# The serving side's address, as the asking side reaches it.
SERVER_ADDRESS=${SERVER_ADDRESS:-127.0.0.1}

wait_for_port() { # port, on the serving side
  for _ in $(seq 200); do $SERVER_SIDE ss -Hltn "sport = :$1" | grep -q . && return 0; sleep 0.05; done
  echo "nothing listens on $1" >&2; return 1
}

# From a /usr/bin/time -v report: peak RSS in MiB, and CPU seconds (user + system).
peak_rss_mib() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }
cpu_seconds() { awk -F': ' '/User time|System time/ {s += $2} END {printf "%.2f", s}' "$1"; }

calc() { python3 -c "print($1)"; }
now() { date +%s.%N; }

tcp_bytes_per_second() { # between the two sides
  $SERVER_SIDE iperf3 -s -1 -p 52301 >/dev/null 2>&1 &
  wait_for_port 52301
  $CLIENT_SIDE iperf3 -c "$SERVER_ADDRESS" -p 52301 -t 5 -J | python3 -c \
    'import json,sys; print(json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"] / 8)'
}

# nginx reading request bodies into files before answering (client_body_in_file_only);
# config in $1/nginx.conf, listening on $SERVER_ADDRESS:53402.
write_nginx_config() {
  mkdir -p "$1/body"
  cat > "$1/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $1/nginx.pid;
error_log $1/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $1/body;
  server {
    listen $SERVER_ADDRESS:53402;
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
}

# One curl -T upload of $2 to nginx configured in $1; prints bytes per second, leaves the
# /usr/bin/time report in $1/nginx.time.
run_nginx() {
  $SERVER_SIDE /usr/bin/time -v -o "$1/nginx.time" nginx -c "$1/nginx.conf" &
  local nginx_pid=$!
  wait_for_port 53402
  $CLIENT_SIDE curl -sS -o /dev/null -w '%{speed_upload}' -X POST -T "$2" "http://$SERVER_ADDRESS:53402/upload"
  kill -QUIT "$(cat "$1/nginx.pid")"
  wait $nginx_pid || true
  rm -rf "$1/body"/*
  sync
}

# Median of column $2 of file $1.
median() { sort -g -k"$2","$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'; }
