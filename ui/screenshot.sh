#!/bin/sh
# Renders the main window on a log to a PNG image, without a display.
# Usage: ui/screenshot.sh [ZE4_DECODER [LOG [PNG]]]
# Defaults: build/ui/ze4-decoder, samples/pass1.kss, docs/screenshot.png
# (paths relative to the repository). No report is written next to the log.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/ui/ze4-decoder}
log=${2:-$root/samples/pass1.kss}
png=${3:-$root/docs/screenshot.png}
mkdir -p "$(dirname "$png")"
QT_QPA_PLATFORM=offscreen "$program" --no-tlm --screenshot "$png" "$log"
echo "wrote $png"
