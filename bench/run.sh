#!/usr/bin/env bash
# Builds an optimised tree and prints the benchmark figures:
#   bench/run.sh [BUILD_DIR]   (default: build-bench next to the sources)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE4_BUILD_TESTS=OFF -DZE4_PACKAGING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== core micro-benchmarks"
"$build/bench/core_bench" --benchmark_min_time=0.2
echo "== command-line tool"
"$build/bench/ze4_tool_bench" "$build/cli/ze4-tlm" "$work"
if [ -x "$build/bench/ui/ze4_ui_bench" ]; then
  echo "== window"
  QT_QPA_PLATFORM=offscreen "$build/bench/ui/ze4_ui_bench" "$build/cli/ze4-tlm" "$work"
fi
