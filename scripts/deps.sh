#!/usr/bin/env bash
# Installs whatever this machine is missing to build and test Vantorel: Debian
# packages (only those not installed yet) and the web UI's npm packages.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build and run: compiler, CMake, the libraries of the core and the desktop layer,
# and the programs the core itself starts (sqlite3 reads an agent tool's database).
BUILD_PACKAGES=(
  g++ cmake make pkg-config
  libsqlite3-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libicu-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  sqlite3
  nodejs npm
)
# Tests: the test frameworks, the shells the quoting tests run, the local HTTPS
# server of the update tests (python3, openssl), the tools the
# core starts, and a virtual display with WebKit's WebDriver (and xdotool for real
# key presses) for end-to-end runs, and what the end-to-end suite's code-server
# install (tests/e2e/support/install-code-server.sh) builds against; the X test
# extension for the benchmark's key timer.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev
  bash dash zsh fish procps
  python3 openssl
  xvfb xauth webkit2gtk-driver imagemagick dbus-daemon xdotool
  libkrb5-dev ripgrep python3
  libxtst-dev
)

want=("${BUILD_PACKAGES[@]}")
if [ "${1:-}" = "--test" ]; then want+=("${TEST_PACKAGES[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # nodejs/npm may come from elsewhere on a developer machine; a working node counts.
    if { [ "$p" = nodejs ] || [ "$p" = npm ]; } && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Reinstall only when the lock file changed since the last install.
stamp=web/node_modules/.vantorel-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s web/package-lock.json "$stamp"; then
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  cp web/package-lock.json "$stamp"
fi
