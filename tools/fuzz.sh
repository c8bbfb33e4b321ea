#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a
# bounded time from its seed corpus in fuzz/corpus/<target>/ (the NMEA
# parser's seeds also take the real receivers' recordings and the built-in
# trip, cut into pieces of about 1 KiB at line ends).
#   tools/fuzz.sh [SECONDS] [TARGET...]
#     SECONDS  run time of each target (default 45)
#     TARGET   nmea_parser, profile, version_info, report_outputs, serial_system,
#              nmea_line_framer
#              (default: all)
#   BUILD_DIR  build folder (default: build-fuzz)
# Any finding fails the run (exit 1) after every target has run; the log
# names the reproducer, which a run of the target on that one file replays:
#   build-fuzz/bin/zantrope_<target>_fuzz build-fuzz/fuzz-findings/<file>
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-45}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(nmea_parser profile version_info report_outputs serial_system nmea_line_framer)
build="${BUILD_DIR:-build-fuzz}"

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZANTROPE_FUZZ=ON \
  -DZANTROPE_BUILD_APP=OFF -DZANTROPE_BUILD_BENCH=OFF >/dev/null
fuzzers=()
for target in "${targets[@]}"; do fuzzers+=("zantrope_${target}_fuzz"); done
cmake --build "$build" -j"$(nproc)" --target "${fuzzers[@]}"

# Longest input per target: settings files and version blocks are larger
# than NMEA lines or a report's values.
max_len() {
  case "$1" in
    profile|version_info) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

findings="$build/fuzz-findings"
mkdir -p "$findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The report target writes its files in /dev/shm, or below TMPDIR where
# there is none.
export TMPDIR="$PWD/$build/fuzz-tmp"
mkdir -p "$TMPDIR"

failed=()
for target in "${targets[@]}"; do
  corpus="$build/fuzz-corpus/$target"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  if [ -d "fuzz/corpus/$target" ]; then
    cp fuzz/corpus/"$target"/* "$corpus"/
  fi
  if [ "$target" = nmea_parser ]; then
    for f in tests/data/receivers/*.log src/res/replay.nmea; do
      split -C 1024 -d -a 4 "$f" "$corpus/$(basename "$f")."
    done
  fi
  echo "== fuzzing $target for ${seconds}s"
  # -reload=0: no other run adds to the corpus, so its folder is not listed
  # and read again every second.
  if ! "$build/bin/zantrope_${target}_fuzz" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -timeout=10 -rss_limit_mb=2048 -reload=0 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
      "$corpus"; then
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  for target in "${failed[@]}"; do
    echo "fuzz: $target FAILED; reproducer(s):"
    ls -1 "$findings/$target-"* 2>/dev/null | sed "s|^|  $build/bin/zantrope_${target}_fuzz |" || echo "  (none written)"
  done
  exit 1
fi
echo "fuzz: ${targets[*]}: no findings"
