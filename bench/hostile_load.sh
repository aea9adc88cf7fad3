#!/usr/bin/env bash
# The resident under hostile load, in one run: mw fs:cat latency and
# /health throughput from 127.0.0.1 with and without N slow outside-style
# connections, and the resident's RSS peak while 100 outside peers send
# 32 MiB bodies (see bench/hostile_load.cpp). Everything runs on loopback
# and stops by itself. Extra arguments go to the tool
# (--connections N, --seconds S, --runs R).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build.sh" --target bench_hostile_load >/dev/null
exec "$root/build/bench/bench_hostile_load" "$@"
