#!/usr/bin/env bash
# Installs the Debian packages Zantrope needs to build, run and test.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config
  # the program: Qt 6 Widgets (with the X11 and offscreen platform plugins), gpsd's client library
  qt6-base-dev qt6-qpa-plugins libgl-dev libgps-dev
  # Japanese fonts for the user interface
  fonts-ipafont-gothic fonts-ipafont-mincho
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libgeographiclib-dev locales-all
  python3 python3-nmea2 gpsd gpsd-clients
  # looking at the program without a desktop: virtual X server, window tools, screenshots
  xvfb xauth x11-utils xdotool imagemagick openbox
)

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
