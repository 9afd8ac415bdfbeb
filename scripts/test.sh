#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the core's unit tests,
# the web UI's unit tests and the end-to-end suite against the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
# Test builds carry the test-only hooks that the end-to-end suite uses.
scripts/build.sh -DVANTOREL_TEST_HOOKS=ON
status=0
(cd build && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
if [ -f web/package.json ]; then
  (cd web && npm test --silent) || status=1
fi
if [ -x tests/e2e/run.sh ]; then
  tests/e2e/run.sh || status=1
fi
exit $status
