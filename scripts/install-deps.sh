#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing mw need.
# Skips the package manager entirely when everything is already present, so
# repeated runs of ./run.sh and ./test.sh cost nothing.
# Usage: scripts/install-deps.sh [--scanners]
#   --scanners  also the scanning programs the tests run (ClamAV's clamscan,
#               nmap) and openssl's s_server for the feed test; ./test.sh
#               passes it, ./run.sh does not.
set -euo pipefail

scanners=0
for argument in "$@"; do
  case "$argument" in
    --scanners) scanners=1 ;;
    *) echo "install-deps: unknown argument $argument" >&2; exit 2 ;;
  esac
done

packages=(
  g++ cmake ninja-build pkg-config ccache git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libcurl4-openssl-dev libssl-dev
  libexpat1-dev  # benchmark yardstick of the node file reader only
  sqlite3  # benchmark yardstick of the memory store and of the task files only
  taskwarrior  # benchmark yardstick of the harness's task list only
  chromium python3  # the browser test: pages of two origins against the resident
  chromium-headless-shell  # the browser workstation tests drive it through playwright-core
  tmux bsdutils  # terminal tests and benchmark (tmux drives mw mterm; script is the yardstick)
  wordnet-base wordnet  # thesaurus data generated at build time; wn checks it in the tests
  netcat-openbsd  # nc -l stands in for the collab bridge in the client's tests
  desktop-file-utils  # desktop-file-validate checks the autostart entry claude-setup writes
  iproute2  # ip brings lo up in the private network namespace the Claude Code test runs in
  curl  # the work lanes tests read and change /work as a plain HTTP client
  taskwarrior  # benchmark yardstick of the crew task verbs only
)

if [ "$scanners" -eq 1 ]; then
  packages+=(clamav nmap openssl)
fi

# Node and npm run the MCP client tests; Debian's only when node is missing.
if ! command -v node >/dev/null 2>&1; then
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
  if [ "$scanners" -eq 1 ]; then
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
tests_dir="$(cd "$(dirname "$0")/../tests" && pwd)"
if [ ! -f "$tests_dir/node_modules/.package-lock.json" ] ||
   [ "$tests_dir/package-lock.json" -nt "$tests_dir/node_modules/.package-lock.json" ]; then
  (cd "$tests_dir" && npm ci --no-audit --no-fund)
fi
