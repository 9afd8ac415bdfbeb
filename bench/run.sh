#!/usr/bin/env bash
# Runs bench/perf.mjs on a private Xvfb display against build-test/vantorel, the test build
# (BUILD_DIR=build-test scripts/build.sh -DVANTOREL_TEST_HOOKS=ON), and the floor of its
# stack, build-test/bench/floor, with a page of xterm.js terminals from web/node_modules.
# Other terminals are measured beside it where installed (sakura, xterm). Arguments go to
# perf.mjs.
set -euo pipefail
cd "$(dirname "$0")/.."

export VANTOREL_BINARY="${VANTOREL_BINARY:-$PWD/build-test/vantorel}"
for f in "$VANTOREL_BINARY" build-test/bench/first_paint build-test/bench/floor; do
  if [ ! -x "$f" ]; then echo "bench: $f is missing; build the program first" >&2; exit 1; fi
done

exec scripts/with-display.sh node bench/perf.mjs "$@"
