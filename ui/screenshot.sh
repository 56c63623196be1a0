#!/bin/sh
# Renders the main window on a log to a PNG image, without a display, at the
# layout's own size (a headless screen of 1920x1200 at 96 dpi, where it fits).
# Usage: ui/screenshot.sh [ZE4_DECODER [LOG [PNG]]]
# Defaults: build/ui/ze4-decoder, samples/pass1.kss, docs/screenshot.png
# (paths relative to the repository). No report is written next to the log.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/ui/ze4-decoder}
log=${2:-$root/samples/pass1.kss}
png=${3:-$root/docs/screenshot.png}
mkdir -p "$(dirname "$png")"
screen=$(mktemp)
trap 'rm -f "$screen"' EXIT
cat >"$screen" <<'JSON'
{"screens": [{"name": "screen", "x": 0, "y": 0, "width": 1920, "height": 1200,
              "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]}
JSON
QT_QPA_PLATFORM="offscreen:configfile=$screen" "$program" --no-tlm --screenshot "$png" "$log"
echo "wrote $png"
