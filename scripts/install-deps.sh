#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the program.
# Runs apt-get as root, through sudo when needed. Skips packages already there.
set -euo pipefail
packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-charts-dev qt6-svg-dev qt6-serialport-dev libqt6opengl6-dev libgl-dev
  libsqlite3-dev sqlite3
  # tests, benchmarks, fuzzing
  libgtest-dev libbenchmark-dev clang libclang-rt-14-dev clang-format clang-tidy
  xvfb xauth xfonts-base
  # the window's smoke test: a window manager on the virtual display, tools to look at it,
  # and screenshots in which it measures the digits
  openbox xdotool x11-utils imagemagick
  # the software modem of the live end-to-end test
  direwolf
  # packaging checks and the icon's PNG sizes
  dpkg-dev file librsvg2-bin desktop-file-utils appstream-util shared-mime-info groff-base gzip
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
