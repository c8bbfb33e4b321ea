#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (Xvfb, 1280x1024) managed
# by the openbox window manager, as on a real desktop:
#   tools/run-under-openbox.sh COMMAND [ARGS...]
# The display number is chosen by Xvfb (a free one); DISPLAY is set for the
# command and QT_QPA_PLATFORM is xcb. The command is stopped after
# RUN_UNDER_X_TIMEOUT seconds (default 110, under ctest's own limits). Xvfb
# and openbox are stopped afterwards however the command ends, also when the
# script itself is interrupted or terminated.
# Exit status: the command's (124 when it ran out of time); 77 (ctest's
# "skipped") when Xvfb, openbox or xprop is not installed; 1 when the display
# or the window manager does not start.
set -euo pipefail

for tool in Xvfb openbox xprop; do
  command -v "$tool" >/dev/null || { echo "run-under-openbox: $tool is not installed" >&2; exit 77; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/zantrope-x-XXXXXX")"
xvfb_pid=""
wm_pid=""
cleanup() {
  if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# Starts Xvfb and openbox on it; false when either does not come up.
start_display() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "run-under-openbox: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"

  # openbox gets a home of its own, so that no user's configuration changes
  # what the tests see.
  HOME="$work" openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  # Managing once it names itself on the root window.
  for _ in $(seq 100); do
    if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then return 0; fi
    kill -0 "$wm_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "run-under-openbox: openbox did not start on $DISPLAY" >&2
  cat "$work/openbox.log" "$work/xvfb.log" >&2
  return 1
}

# A display that fails to come up (seen once right after another one was
# stopped) is given one more try before giving up.
if ! start_display; then
  kill "$wm_pid" "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  wm_pid=""
  xvfb_pid=""
  start_display || exit 1
fi

export QT_QPA_PLATFORM=xcb
set +e
timeout "${RUN_UNDER_X_TIMEOUT:-110}" "$@"
status=$?
set -e
exit $status
