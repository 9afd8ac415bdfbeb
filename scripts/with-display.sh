#!/usr/bin/env bash
# Runs a command on a private Xvfb display (inside its own D-Bus session when one
# can be started), the way the end-to-end suite and the benchmark drive the real
# window. The display is gone when the command ends; its exit status is kept.
#
#   scripts/with-display.sh node --test tests/e2e/editor.test.mjs
set -euo pipefail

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
# A poll for the display number, up to 60 s: Xvfb starts slowly on a loaded machine.
for _ in $(seq 1 600); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then cat "$work/xvfb.log" >&2; exit 1; fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then echo "Xvfb did not start" >&2; exit 1; fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# Accessibility bus warnings only clutter the output.
export NO_AT_BRIDGE=1

status=0
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
exit $status
