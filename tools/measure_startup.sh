#!/usr/bin/env bash
# Measures the program's start-up under a virtual X server: the time from
# starting it until its main window is mapped, and its resident memory once
# it has been idle for a while. Prints each run and the medians.
#
#   RUNS       number of starts (default 5)
#   IDLE       seconds to wait before reading the memory (default 2)
#   BUILD_DIR  Release build folder (default build-release)
#   JOBS       parallel build jobs (default 2)
#   TARGET     zantrope (default), or zantrope_minimal_dialog: a minimal
#              dialog with the same controls, the anchor to compare with
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${RUNS:-5}"
idle="${IDLE:-2}"
build="${BUILD_DIR:-build-release}"

for tool in Xvfb xdotool xdpyinfo; do
  command -v "$tool" >/dev/null || { echo "measure_startup: $tool is missing (tools/install-deps.sh installs it)" >&2; exit 1; }
done

target="${TARGET:-zantrope}"
case "$target" in
  zantrope) binary="$build/bin/zantrope"; title='^Zantrope ver'; bench=OFF ;;
  zantrope_minimal_dialog) binary="$build/bench/zantrope_minimal_dialog"; title='^Zantrope minimal$'; bench=ON ;;
  *) echo "measure_startup: unknown TARGET $target" >&2; exit 2 ;;
esac

echo "== building $target in $build (Release)"
if [ "$bench" = ON ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANTROPE_BUILD_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"${JOBS:-2}" --target "$target" >/dev/null

# Each run starts a copy of the program in a scratch folder, so that no
# settings file of an earlier run (or of the build folder) takes part.
scratch="$(mktemp -d)"
mkdir -m 700 "$scratch/runtime"
cp "$binary" "$scratch/zantrope"
cp "$build/bin/realtime.html" "$scratch/" 2>/dev/null || true

display=""
for n in $(seq 90 190); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "measure_startup: no free display number" >&2; exit 1; }

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
app_pid=""
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

for _ in $(seq 1 100); do
  xdpyinfo -display "$display" >/dev/null 2>&1 && break
  sleep 0.05
done

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

times=()
rss=()
echo "== $runs runs on display $display"
for run in $(seq 1 "$runs"); do
  start=$(now_ms)
  env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" XDG_RUNTIME_DIR="$scratch/runtime" \
    "$scratch/zantrope" >/dev/null 2>&1 &
  app_pid=$!
  shown=""
  for _ in $(seq 1 3000); do
    if DISPLAY="$display" xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; then
      shown=$(now_ms)
      break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.005
  done
  if [ -z "$shown" ]; then echo "run $run: the window did not appear" >&2; exit 1; fi
  elapsed=$((shown - start))
  sleep "$idle"
  kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
  times+=("$elapsed")
  rss+=("$kb")
  printf 'run %d: window mapped after %d ms, idle RSS %d KiB\n' "$run" "$elapsed" "$kb"
done

printf 'median: window mapped after %s ms, idle RSS %s KiB\n' \
  "$(printf '%s\n' "${times[@]}" | median)" "$(printf '%s\n' "${rss[@]}" | median)"
