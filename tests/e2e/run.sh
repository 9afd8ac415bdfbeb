#!/usr/bin/env bash
# Runs the end-to-end suite (tests/e2e/*.test.mjs, or the files given) against
# the test build's program (build-test/vantorel, or $VANTOREL_BINARY) on a private Xvfb display, inside its own D-Bus session when one
# can be started.
set -euo pipefail
cd "$(dirname "$0")/../.."

export VANTOREL_BINARY="${VANTOREL_BINARY:-$PWD/build-test/vantorel}"
if [ ! -x "$VANTOREL_BINARY" ]; then
  echo "e2e: $VANTOREL_BINARY is missing; build the test build first (scripts/test.sh)" >&2
  exit 1
fi

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$work/xvfb.log" >&2; exit 1; fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then echo "e2e: Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# Accessibility bus warnings only clutter the output.
export NO_AT_BRIDGE=1

files=("$@")
if [ ${#files[@]} -eq 0 ]; then files=(tests/e2e/*.test.mjs); fi
status=0
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- node --test --test-concurrency=1 "${files[@]}" || status=$?
else
  node --test --test-concurrency=1 "${files[@]}" || status=$?
fi
exit $status
