#!/bin/sh
# Starts the real ze4-decoder on a log under virtual X displays with a window
# manager (openbox), as an operator would see it: on a small laptop screen of
# 1366x768, on a netbook screen of 1024x600 where the form scrolls, and
# maximised on a full HD screen of 1920x1080. On each it checks that the
# window comes up with its frame and title bar wholly on the screen and that
# the digits of the picked readout (the yellow box) are at least 8 pixels
# high in a screenshot (9 maximised on 1920x1080), and that Ctrl+Q ends the
# program. On the first screen it also checks that the load writes its report
# and that the window can be resized.
# Usage: smoke_xvfb.sh ZE4_DECODER LOG WORKDIR
# Exit status 77 (skipped) when Xvfb, openbox, xdotool, the X11 utilities
# (xwininfo, xprop) or ImageMagick (import, convert) are not installed.
set -eu
program=$1
log=$2
work=$3

for tool in Xvfb openbox xdotool xwininfo xprop import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool not installed (Debian packages xvfb, openbox, xdotool, x11-utils, imagemagick)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
cp "$log" "$work/smoke.kss"

xvfb=""
wm=""
app=""
stop_all() {
  for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  for pid in $app $wm $xvfb; do wait "$pid" 2>/dev/null || true; done
  app=""
  wm=""
  xvfb=""
}
trap stop_all EXIT INT TERM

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

# Starts a virtual screen of $1x$2 with openbox on it, and the program with
# the arguments after them; sets window to the program's window.
start_on() {
  width=$1
  height=$2
  shift 2
  # A free display number, told by the server itself.
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 "${width}x${height}x24" -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb-$width.log" &
  xvfb=$!
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
  DISPLAY=:$(cat "$work/display")
  export DISPLAY
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY

  openbox >"$work/openbox-$width.log" 2>&1 &
  wm=$!
  wait_for 100 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' ||
    fail "openbox did not start"

  "$program" "$@" >"$work/program-$width.log" 2>&1 &
  app=$!
  wait_for 300 xdotool search --onlyvisible --name "Tolvane ZE-4 Telemetry Decoder" ||
    fail "no window came up on ${width}x${height}"
  window=$(xdotool search --onlyvisible --name "Tolvane ZE-4 Telemetry Decoder" | head -n 1)
}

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

check_frame() {
  # Give the window manager and the window a moment to settle their frame.
  wait_for 50 frame_on_screen || true
  sleep 1
  frame_on_screen || fail "the window's frame does not lie on the ${width}x${height} screen"
  [ "$titlebar" -gt 0 ] || fail "no title bar above the window"
}

# Splits ImageMagick's geometry WxH+X+Y into gw, gh, gx, gy.
split_geometry() {
  gw=${1%%x*}
  rest=${1#*x}
  gh=${rest%%+*}
  rest=${rest#*+}
  gx=${rest%%+*}
  gy=${rest#*+}
}

# The height in pixels of the text in the picked readout, the one box drawn
# in pale yellow, in a screenshot of the whole screen ($1); 0 when there is
# no such box or no text in it yet.
digit_height() {
  yellow=$(convert "$1" -fill black +opaque "#FFFFC0" -fill white -opaque "#FFFFC0" \
    -format %@ info: 2>/dev/null) || yellow=""
  split_geometry "$yellow"
  if [ -z "$yellow" ] || [ "$gw" -lt 8 ] || [ "$gh" -lt 8 ]; then
    echo 0
    return
  fi
  # The text inside the box, made black on white: its bounding box.
  text=$(convert "$1" -crop "$((gw - 2))x$((gh - 2))+$((gx + 1))+$((gy + 1))" +repage \
    -colorspace gray -threshold 55% -format %@ info: 2>/dev/null) || text=""
  split_geometry "$text"
  if [ -z "$text" ] || [ "$gw" -ge $((${yellow%%x*} - 2)) ]; then
    echo 0  # nothing but background
    return
  fi
  echo "$gh"
}

# Takes screenshots until the picked readout shows a value with digits at
# least $1 pixels high (the window may still be settling its size), for up to
# ten seconds.
check_digits() {
  least=$1
  shot="$work/screen-${width}x${height}.png"
  tries=50
  while :; do
    import -window root "$shot"
    high=$(digit_height "$shot")
    [ "$high" -ge "$least" ] && break
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      [ "$high" -gt 0 ] || fail "no picked readout with a value on the ${width}x${height} screen"
      fail "digits $high px high on ${width}x${height}, under $least px"
    fi
    sleep 0.2
  done
  echo "digits of the picked readout: $high px high on ${width}x${height}"
  colours=$(identify -format '%k' "$shot")
  [ "$colours" -gt 50 ] || fail "the screen shows only $colours colours"
}

quit_by_keyboard() {
  xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key ctrl+q
  wait_for 100 sh -c "! kill -0 $app" || fail "Ctrl+Q did not end the program"
  status=0
  wait "$app" || status=$?
  app=""
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
  stop_all
}

# A small laptop: the whole window shows, the load writes its report.
start_on 1366 768 "$work/smoke.kss"
wait_for 300 test -s "$work/smoke.tlm" || fail "no report written"
check_frame
check_digits 8

# Resizable: the window takes a smaller size, and a larger one.
xdotool windowsize "$window" 900 600
wait_for 50 sh -c "xwininfo -id $window | grep -q 'Width: 900'" || fail "the window cannot be resized"
xdotool windowsize "$window" 1200 700
wait_for 50 sh -c "xwininfo -id $window | grep -q 'Width: 1200'" || fail "the window cannot be enlarged"
quit_by_keyboard

# A netbook: the window fills the screen from its top-left and its form
# scrolls; the text keeps its size.
start_on 1024 600 --no-tlm "$work/smoke.kss"
check_frame
[ "$left" -eq 0 ] && [ "$top" -eq 0 ] || fail "the window does not open at the top-left of 1024x600"
check_digits 8
quit_by_keyboard

# Full HD, maximised: the text grows with the window.
start_on 1920 1080 --no-tlm "$work/smoke.kss"
check_frame
# As an operator does it: a double click on the title bar.
xdotool mousemove $(((left + right) / 2)) $((top + titlebar / 2)) click --repeat 2 --delay 100 1
wait_for 50 sh -c "xprop -id $window _NET_WM_STATE | grep -q MAXIMIZED_HORZ" ||
  fail "the window was not maximised"
sleep 1
check_digits 9
quit_by_keyboard
echo "ok"
