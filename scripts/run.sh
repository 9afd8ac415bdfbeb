#!/usr/bin/env bash
# Installs what is missing, builds and starts Vantorel (build/vantorel).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
BUILD_DIR=build scripts/build.sh -DVANTOREL_TEST_HOOKS=OFF -DVANTOREL_BUILD_TESTS=OFF
exec build/vantorel "$@"
