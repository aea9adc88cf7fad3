#!/usr/bin/env bash
# Installs the Debian packages that building and running mw need, and on
# request those of its tests and benchmarks. Skips the package manager
# entirely when everything is already present, so repeated runs of ./run.sh
# and ./test.sh cost nothing.
# Usage: scripts/install-deps.sh [--tests] [--benchmarks]
#   --tests       also what the tests build with and run: GoogleTest, the
#                 browser, the scanning programs (ClamAV's clamscan, nmap),
#                 openssl's s_server, node and the npm clients; ./test.sh
#                 passes it, ./run.sh does not.
#   --benchmarks  also Google Benchmark and the yardsticks the benchmarks
#                 compare with.
set -euo pipefail

tests=0
benchmarks=0
for argument in "$@"; do
  case "$argument" in
    --tests) tests=1 ;;
    --benchmarks) benchmarks=1 ;;
    *) echo "install-deps: unknown argument $argument" >&2; exit 2 ;;
  esac
done

# What building and running mw needs.
packages=(
  g++ cmake ninja-build pkg-config ccache git
  libpcre2-dev libcurl4-openssl-dev libssl-dev
  libicu-dev  # Unicode character properties: what a reader can see in a path or a name
  wordnet-base  # thesaurus data generated at build time
  python3  # the skill loader hook that claude-setup installs runs on it
)

if [ "$tests" -eq 1 ]; then
  packages+=(
    googletest libgtest-dev libgmock-dev
    chromium  # the browser test: pages of two origins against the resident
    chromium-headless-shell  # the browser workstation tests drive it through playwright-core
    tmux bsdutils  # terminal tests (tmux drives mw mterm)
    wordnet  # wn checks the thesaurus data in the tests
    netcat-openbsd  # nc -l stands in for the collab bridge in the client's tests
    desktop-file-utils  # desktop-file-validate checks the autostart entry claude-setup writes
    iproute2  # ip brings lo up in the private network namespace the Claude Code test runs in
    curl  # the work lanes tests read and change /work as a plain HTTP client
    clamav nmap openssl  # the scanning programs and the local HTTPS feed of the scanner tests
  )
fi

if [ "$benchmarks" -eq 1 ]; then
  packages+=(
    libbenchmark-dev
    ripgrep  # yardstick of the grep benchmarks
    libexpat1-dev  # yardstick of the node file reader
    sqlite3  # yardstick of the memory store and of the task files
    taskwarrior  # yardstick of the harness's task list and the crew task verbs
    tmux bsdutils  # the terminal benchmark drives mw mterm; script is its yardstick
  )
fi

# Node and npm run the client tests; Debian's only when node is missing.
if [ "$tests" -eq 1 ] && ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -ne 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  # ClamAV's definition updater comes with clamscan: masked before it is
  # installed, and no service started during the install, so nothing
  # fetches definitions (the tests bring their own database).
  if [ "$tests" -eq 1 ]; then
    if [ -d /run/systemd/system ]; then
      "${sudo_cmd[@]}" systemctl mask clamav-freshclam.service
    else
      "${sudo_cmd[@]}" mkdir -p /etc/systemd/system
      "${sudo_cmd[@]}" ln -sf /dev/null /etc/systemd/system/clamav-freshclam.service
    fi
    if [ ! -e /usr/sbin/policy-rc.d ]; then
      printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee /usr/sbin/policy-rc.d >/dev/null
      "${sudo_cmd[@]}" chmod 755 /usr/sbin/policy-rc.d
      trap '"${sudo_cmd[@]}" rm -f /usr/sbin/policy-rc.d' EXIT
    fi
  fi
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The npm packages of the tests, exactly as locked; skipped when the lock
# file is older than what is installed.
[ "$tests" -eq 1 ] || exit 0
tests_dir="$(cd "$(dirname "$0")/../tests" && pwd)"
if [ ! -f "$tests_dir/node_modules/.package-lock.json" ] ||
   [ "$tests_dir/package-lock.json" -nt "$tests_dir/node_modules/.package-lock.json" ]; then
  (cd "$tests_dir" && npm ci --no-audit --no-fund)
fi
