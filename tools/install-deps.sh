#!/usr/bin/env bash
# Installs the Debian packages Zantrope needs, in two sets:
#
#   tools/install-deps.sh run    what building and running the program needs
#   tools/install-deps.sh test   that and everything the tests, benchmarks and
#                                packaging checks need (the default)
#
# One package per line: to add one, add a line to the set it belongs to.
# Safe to run again: only what is missing is installed.
set -euo pipefail

# Building and running the program.
run_packages=(
  build-essential          # C++20 compiler
  cmake                    # build
  pkg-config               # finds libgps and xcb
  qt6-base-dev             # Qt 6 Widgets
  qt6-qpa-plugins          # Qt's X11 (xcb) and offscreen platform plugins
  qt6-wayland              # Qt's Wayland platform plugin, for Wayland sessions without X
  qt6-translations-l10n    # Qt's own texts (context menus, standard dialogs) in Japanese
  libgl-dev                # OpenGL headers Qt's CMake files ask for
  libgps-dev               # gpsd's client library, for real receivers
  libglib2.0-dev           # GLib's GDBus: bluetoothd's D-Bus API for Bluetooth receivers
  libmm-glib-dev           # ModemManager's client library, for the GNSS of WWAN modems
  libjs-leaflet            # the map of realtime.html, copied beside it
  fonts-ipafont-gothic     # Japanese fonts for the user interface
  fonts-ipafont-mincho
  libc-l10n                # the C library's translations: the system's reasons in Japanese
  libgeographiclib-dev     # geodesic distances: the trip's steps and the standing rule
)

# Tests, benchmarks and checks, on top of the run set.
test_packages=(
  googletest               # unit and widget tests
  libgtest-dev
  libgmock-dev
  libbenchmark-dev         # benchmarks
  locales-all              # a comma-decimal locale for the locale tests; ja_JP.UTF-8 for the system's reasons
  python3                  # test scripts
  python3-nmea2            # independent decoding of the NMEA logs
  python3-geographiclib    # the trip figures checked independently from the NMEA log
  gpsd                     # gpsfake serves recorded logs to the gpsd sensor
  gpsd-clients
  dbus                     # a private dbus-daemon for the Bluetooth tests
  python3-dbus             # bluetoothd's stand-in for the Bluetooth tests (python-dbusmock)
  python3-dbusmock
  dbus-daemon              # a private bus for the modem sensor's tests
  modemmanager-dev         # ModemManager's introspection files, which the test's ModemManager serves
  python3-gi               # the test's ModemManager (tests/modemmanager/fake_modemmanager.py)
  xvfb                     # a virtual X server for screenshots and start-up checks
  xauth
  x11-utils
  xdotool
  imagemagick              # screenshots
  openbox                  # a real window manager for the window-placement tests and the sky view's screenshots
  weston                   # a headless Wayland compositor for the Wayland start test
  chromium                 # realtime.html in a real browser
  chromium-driver
  python3-selenium
  libxml2-utils            # xmllint: the GPX track is well-formed
  libxml2-dev              # the power-cut tests read every mended GPX track back
  gpsbabel                 # reads the GPX track back
  appstream                # appstreamcli validate: the AppStream metadata
  desktop-file-utils       # desktop-file-validate: the desktop entry
  lintian                  # checks the Debian package
  clang                    # fuzzing the NMEA parser with libFuzzer (tools/fuzz.sh)
  libclang-rt-14-dev
  clang-format             # the sources follow .clang-format (tools/format.sh --check)
)

set_name="${1:-test}"
case "$set_name" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
