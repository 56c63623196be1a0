#!/bin/sh
# Starts the real ze4-decoder on a log under a virtual X display of 1366x768
# with a window manager (openbox), as on a small laptop screen, and checks:
# the window comes up with its frame and title bar wholly on the screen, the
# load writes its report, the window can be resized, Ctrl+Q ends the program.
# Usage: smoke_xvfb.sh ZE4_DECODER LOG WORKDIR
# Exit status 77 (skipped) when Xvfb, openbox, xdotool or the X11 utilities
# (xwininfo, xprop) are not installed.
set -eu
program=$1
log=$2
work=$3
width=1366
height=768

for tool in Xvfb openbox xdotool xwininfo xprop; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool not installed (Debian packages xvfb, openbox, xdotool, x11-utils)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
cp "$log" "$work/smoke.kss"

xvfb=""
wm=""
app=""
cleanup() {
  for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  for pid in $app $wm $xvfb; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

fail() {
  echo "FAIL: $*"
  exit 1
}

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  tries=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

# A free display number, told by the server itself.
Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" \
  2>"$work/xvfb.log" &
xvfb=$!
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
DISPLAY=:$(cat "$work/display")
export DISPLAY
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

openbox >"$work/openbox.log" 2>&1 &
wm=$!
wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
  fail "openbox did not start"

"$program" "$work/smoke.kss" >"$work/program.log" 2>&1 &
app=$!
wait_for 300 xdotool search --onlyvisible --name "Tolvane ZE-4 Telemetry Decoder" ||
  fail "no window came up"
window=$(xdotool search --onlyvisible --name "Tolvane ZE-4 Telemetry Decoder" | head -n 1)

# The load writes its report next to the log.
wait_for 300 test -s "$work/smoke.tlm" || fail "no report written"

# The frame as the window manager drew it: the window's place and size, and
# the frame's edges around it (left, right, top, bottom).
frame_on_screen() {
  info=$(xwininfo -id "$window")
  x=$(echo "$info" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(echo "$info" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(echo "$info" | sed -n 's/^ *Width: *//p')
  h=$(echo "$info" | sed -n 's/^ *Height: *//p')
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  [ -n "$extents" ] || return 1
  set -- $extents
  titlebar=$3
  left=$((x - $1))
  right=$((x + w + $2))
  top=$((y - $3))
  bottom=$((y + h + $4))
  echo "window ${w}x${h} at $x,$y; frame $left,$top to $right,$bottom on ${width}x${height}"
  [ "$left" -ge 0 ] && [ "$top" -ge 0 ] && [ "$right" -le "$width" ] && [ "$bottom" -le "$height" ]
}
# Give the window manager and the window a moment to settle their frame.
wait_for 50 frame_on_screen || true
sleep 1
frame_on_screen || fail "the window's frame does not lie on the screen"
[ "$titlebar" -gt 0 ] || fail "no title bar above the window"

# Resizable: the window takes a smaller size, and a larger one.
xdotool windowsize "$window" 900 600
wait_for 50 sh -c "xwininfo -id $window | grep -q 'Width: 900'" || fail "the window cannot be resized"
xdotool windowsize "$window" 1200 700
wait_for 50 sh -c "xwininfo -id $window | grep -q 'Width: 1200'" || fail "the window cannot be enlarged"

if command -v import >/dev/null 2>&1; then
  import -window root "$work/screen.png"
  colours=$(identify -format '%k' "$work/screen.png")
  [ "$colours" -gt 50 ] || fail "the screen shows only $colours colours"
fi

# Ctrl+Q ends the program.
xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
xdotool key ctrl+q
wait_for 100 sh -c "! kill -0 $app" || fail "Ctrl+Q did not end the program"
status=0
wait "$app" || status=$?
app=""
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "ok"
