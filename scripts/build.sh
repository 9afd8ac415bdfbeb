#!/usr/bin/env bash
# Builds the web UI and the program into $BUILD_DIR (build/ unless set); extra
# arguments go to CMake's configure step.
# JOBS caps the parallel compiles (all cores unless set).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
