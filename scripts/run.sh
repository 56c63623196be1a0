#!/usr/bin/env bash
# Installs what is missing, builds the program and opens the sample log in it:
#   scripts/run.sh [LOG]      (default: samples/pass1.kss)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$src/build
log=${1:-$src/samples/pass1.kss}
"$src/scripts/install-deps.sh"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target ze4-decoder ze4-tlm
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No desktop display here: decoding $log with ze4-tlm instead (report to standard output)." >&2
  exec "$build/cli/ze4-tlm" -o - "$log"
fi
exec "$build/ui/ze4-decoder" "$log"
