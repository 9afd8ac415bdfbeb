#!/usr/bin/env bash
# Installs what is missing, builds and starts Vantorel.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh -DVANTOREL_TEST_HOOKS=OFF
exec build/vantorel "$@"
