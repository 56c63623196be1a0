#!/bin/sh
# Starts the real ze4-decoder on a log under a virtual X display and checks
# that its window came up: the program renders itself to a PNG once the log
# has loaded, then exits.
# Usage: smoke_xvfb.sh ZE4_DECODER LOG WORKDIR
# Exit status 77 (skipped) when xvfb-run is not installed.
set -eu
program=$1
log=$2
work=$3
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run not installed (Debian package xvfb)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
cp "$log" "$work/smoke.kss"
png=$work/window.png
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1600x1200x24" "$program" --screenshot "$png" "$work/smoke.kss"
test -s "$png" || { echo "no screenshot written"; exit 1; }
size=$(wc -c <"$png")
[ "$size" -gt 20000 ] || { echo "screenshot is only $size bytes"; exit 1; }
# The window wrote its report next to the log, as on any load.
test -s "$work/smoke.tlm" || { echo "no report written"; exit 1; }
if command -v identify >/dev/null 2>&1; then
  dims=$(identify -format '%w %h' "$png")
  set -- $dims
  [ "$1" -ge 900 ] && [ "$2" -ge 700 ] || { echo "window is only $1 x $2"; exit 1; }
  # A blank window is a single colour; ours has readouts, a chart and a picture.
  colours=$(identify -format '%k' "$png")
  [ "$colours" -gt 50 ] || { echo "screenshot has only $colours colours"; exit 1; }
  echo "window $1 x $2, $colours colours"
fi
echo "ok: $png ($size bytes)"
