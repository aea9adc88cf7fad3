#!/usr/bin/env bash
# Measures the resident's HTTP road on this machine, in one run:
#  1. wrk on GET /health with 64 connections against the resident server,
#     and against nginx-light serving a small static file with keep-alive
#     off (goal: the resident reaches at least half of nginx's rate);
#  2. a forwarded command line, `mw --port P fs:ls` as a process against a
#     real resident started with "mw boot", against `curl -s .../health` on
#     the same resident (goal: within 1.5 times); then the in-process round
#     trips of bench_resident_roundtrip.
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

# The forwarded road against a real resident ("mw boot" with its engine and
# line router, data root in the work folder): `mw --port P fs:ls` as a
# process, from probe to printed reply, against one `curl -s` of /health.
resident_port=$(free_port)
mkdir -p "$work/run"
export XDG_RUNTIME_DIR="$work/run"
(cd "$work" && exec "$build/mw" --port "$resident_port" --conf "$work/conf" boot >/dev/null 2>&1) &
pids+=($!)
wait_for "http://127.0.0.1:$resident_port/health"
line=${BENCH_LINE:-fs:ls}
"$build/mw" --port "$resident_port" "$line" >/dev/null 2>"$work/mw.err"
if [ -s "$work/mw.err" ]; then
  echo "mw did not forward to the resident:" >&2
  cat "$work/mw.err" >&2
  exit 1
fi
for _ in 1 2 3; do  # three alternating rounds, so drift of the machine hits both
  curl_ms=$(ms_per_run curl -s "http://127.0.0.1:$resident_port/health")
  mw_ms=$(ms_per_run "$build/mw" --port "$resident_port" "$line")
  echo "forwarded mw $line ${mw_ms} ms, curl -s /health ${curl_ms} ms per process" \
       "(ratio $(awk -v a="$mw_ms" -v b="$curl_ms" 'BEGIN {printf "%.2f", a/b}'); goal <= 1.50)"
done
echo "in-process round trips (bench_resident_roundtrip):"
"$build/bench/bench_resident_roundtrip" --benchmark_min_time=2 2>/dev/null | grep -E "^BM_"
