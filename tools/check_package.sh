#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it with lintian
# (no errors allowed). With --install it also installs the package (dpkg -i,
# needs root) and starts the installed program under a virtual X server,
# checking that its window appears and that it keeps its files in the XDG
# folders of a scratch home.
#
#   tools/check_package.sh BUILD_DIR [--install]
set -euo pipefail
build="${1:?usage: check_package.sh BUILD_DIR [--install]}"
install="${2:-}"

out="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$out"
}
trap cleanup EXIT

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/zantrope_*.deb)"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"
dpkg-deb --contents "$deb" | awk '{ print $1, $6, $7, $8 }'

# Errors fail; warnings and the rest are shown.
lintian --tag-display-limit 0 "$deb" | tee "$out/lintian.txt" || true
if grep -q '^E:' "$out/lintian.txt"; then
  echo "lintian reports errors" >&2
  exit 1
fi
echo "lintian: no errors"

[ "$install" = "--install" ] || exit 0

dpkg -i "$deb" || { apt-get install -f -y --no-install-recommends; dpkg -i "$deb"; }
command -v zantrope
display=""
for n in $(seq 140 240); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.05; done
home="$out/home"
mkdir -p "$home" "$out/runtime"
chmod 700 "$out/runtime"
env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" XDG_RUNTIME_DIR="$out/runtime" LANG=C.UTF-8 \
  zantrope >"$out/app.log" 2>&1 &
app=$!
pids+=($app)
shown=""
for _ in $(seq 1 200); do
  if DISPLAY="$display" xdotool search --onlyvisible --name '^Zantrope' >/dev/null 2>&1; then shown=1; break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.05
done
[ -n "$shown" ] || { echo "the installed program did not show its window" >&2; cat "$out/app.log" >&2; exit 1; }
echo "the installed program shows its window"
for f in "$home/.local/share/zantrope/realtime.html" "$home/.local/share/zantrope/leaflet/leaflet.js"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 1; }
done
echo "its page is copied to $home/.local/share/zantrope/"
kill "$app"
wait "$app" 2>/dev/null || true
[ -f "$home/.config/zantrope/zantrope.ini" ] && echo "its settings are in $home/.config/zantrope/" || true
