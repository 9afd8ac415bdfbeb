#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the core's unit tests,
# the web UI's unit tests and the end-to-end suite against the real program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
# Test builds carry the test-only hooks that the end-to-end suite uses; they live
# in their own folder, so the program of the run command stays as it is.
BUILD_DIR=build-test scripts/build.sh -DVANTOREL_TEST_HOOKS=ON
status=0
(cd build-test && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
(cd web && npm test --silent) || status=1
VANTOREL_BINARY="$PWD/build-test/vantorel" tests/e2e/run.sh || status=1
exit $status
