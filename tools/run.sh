#!/usr/bin/env bash
# Installs what building and running the program needs (no test libraries),
# builds the program alone and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh run
cmake -S . -B build-app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTROPE_BUILD_TESTS=OFF
cmake --build build-app -j"$(nproc)" --target zantrope
exec build-app/bin/zantrope "$@"
