#!/usr/bin/env bash
# Installs what building and running the program needs (no test libraries),
# builds the program and its decoding tool (zantrope-decode, beside it in
# build-app/bin) and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh run
cmake -S . -B build-app -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTROPE_BUILD_TESTS=OFF
cmake --build build-app -j"$(nproc)" --target zantrope zantrope-decode
exec build-app/bin/zantrope "$@"
