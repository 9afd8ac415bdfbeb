#!/usr/bin/env bash
# Runs the end-to-end suite (tests/e2e/*.test.mjs, or the files given) against
# the test build's program (build-test/vantorel, or $VANTOREL_BINARY) on a private
# Xvfb display.
set -euo pipefail
cd "$(dirname "$0")/../.."

export VANTOREL_BINARY="${VANTOREL_BINARY:-$PWD/build-test/vantorel}"
if [ ! -x "$VANTOREL_BINARY" ]; then
  echo "e2e: $VANTOREL_BINARY is missing; build the test build first (scripts/test.sh)" >&2
  exit 1
fi

files=("$@")
if [ ${#files[@]} -eq 0 ]; then files=(tests/e2e/*.test.mjs); fi
exec scripts/with-display.sh node --test --test-concurrency=1 "${files[@]}"
