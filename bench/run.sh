#!/usr/bin/env bash
# Runs bench/perf.mjs on a private Xvfb display (inside its own D-Bus session
# when one can be started) against build-test/vantorel, the test build
# (BUILD_DIR=build-test scripts/build.sh -DVANTOREL_TEST_HOOKS=ON). Other terminals are measured
# beside it where installed (sakura, xterm). Arguments go to perf.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."

export VANTOREL_BINARY="${VANTOREL_BINARY:-$PWD/build-test/vantorel}"
for f in "$VANTOREL_BINARY" build-test/bench/first_paint; do
  if [ ! -x "$f" ]; then echo "bench: $f is missing; build the program first" >&2; exit 1; fi
done

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$work/xvfb.log" >&2; exit 1; fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then echo "bench: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1

if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- node bench/perf.mjs "$@"
else
  node bench/perf.mjs "$@"
fi
