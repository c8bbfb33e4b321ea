#!/usr/bin/env bash
# Builds the NMEA parser's libFuzzer target with clang (ASan + UBSan) and runs
# it for a bounded time from a seed corpus made of the recordings in the
# repository (the real receivers' recordings and the built-in trip).
#   tools/fuzz.sh [SECONDS]   default 60
#   BUILD_DIR  build folder (default: build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${BUILD_DIR:-build-fuzz}"
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTROPE_FUZZ=ON \
  -DZANTROPE_BUILD_APP=OFF -DZANTROPE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zantrope_nmea_fuzz

# Seeds: each recording cut into pieces of about 1 KiB at line ends, so that
# the fuzzer starts from many small real inputs.
corpus="$build/fuzz-corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
for f in tests/data/receivers/*.log src/res/replay.nmea; do
  split -C 1024 -d -a 4 "$f" "$corpus/$(basename "$f")."
done
mkdir -p "$build/fuzz-findings"
"$build/bin/zantrope_nmea_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/" "$corpus"
