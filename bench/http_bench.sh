#!/usr/bin/env bash
# Measures the resident's HTTP road on this machine, in one run:
#  1. wrk on GET /health with 64 connections against the resident server,
#     and against nginx-light serving a small static file with keep-alive
#     off (goal: the resident reaches at least half of nginx's rate);
#  2. a forwarded command line against `curl -s .../health` (goal: within
#     1.5 times): with `mw` forwarding, `mw fs:...` as a process; before
#     that, the in-process round trips of bench_resident_roundtrip.
# wrk and nginx-light are installed here for the measurement only; the build
# never needs them. Everything runs on 127.0.0.1 and stops by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
duration=${BENCH_SECONDS:-10}
runs=${BENCH_CURL_RUNS:-200}

need=()
command -v wrk >/dev/null || need+=(wrk)
[ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v curl >/dev/null || need+=(curl)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null
fi
"$root/scripts/build.sh" >/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
work=$(mktemp -d /tmp/mw_http_bench_XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() { for _ in $(seq 100); do curl -s -o /dev/null "$1" && return 0; sleep 0.05; done; return 1; }

mw_port=$(free_port)
(cd "$work" && exec "$build/bench/bench_resident_roundtrip" --serve "$mw_port" 2>/dev/null) &
pids+=($!)
wait_for "http://127.0.0.1:$mw_port/health"

nginx_port=$(free_port)
mkdir -p "$work/nginx/www"
printf '{"ok":true,"app":"Marrowin","version":"1.0.11"}' >"$work/nginx/www/health"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx/tmp;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/www;
    location / { default_type application/json; }
  }
}
CONF
/usr/sbin/nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
wait_for "http://127.0.0.1:$nginx_port/health"

rps() { wrk -t4 -c64 -d"${duration}s" "$1" | awk '/Requests\/sec/ {print $2}'; }
mw_rps=$(rps "http://127.0.0.1:$mw_port/health")
nginx_rps=$(rps "http://127.0.0.1:$nginx_port/health")
echo "wrk -c64 GET /health: resident ${mw_rps} req/s, nginx-light ${nginx_rps} req/s (ratio $(awk -v a="$mw_rps" -v b="$nginx_rps" 'BEGIN {printf "%.2f", a/b}'); goal >= 0.50)"

ms_per_run() {  # average milliseconds of a command run $runs times
  local start end
  start=$(date +%s%N)
  for _ in $(seq "$runs"); do "$@" >/dev/null; done
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN {printf "%.3f", (e-s)/n/1e6}'
}
curl_ms=$(ms_per_run curl -s "http://127.0.0.1:$mw_port/health")
if "$build/mw" --port "$mw_port" fs:ls >/dev/null 2>&1; then
  mw_ms=$(ms_per_run "$build/mw" --port "$mw_port" fs:ls)
  echo "forwarded mw fs:ls ${mw_ms} ms, curl -s /health ${curl_ms} ms (ratio $(awk -v a="$mw_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", a/b}'); goal <= 1.50)"
else
  echo "curl -s /health ${curl_ms} ms per process; mw does not forward yet, in-process round trips:"
  "$build/bench/bench_resident_roundtrip" --benchmark_min_time=2 2>/dev/null | grep -E "^BM_"
fi
