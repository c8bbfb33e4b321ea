#!/usr/bin/env bash
# Installs what is missing, builds everything and runs all tests.
#   BUILD_DIR   build folder (default: build)
#   extra arguments are passed to cmake's configure step
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test
build="${BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "$@"
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${CTEST_ARGS:-}
