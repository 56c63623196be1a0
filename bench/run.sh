#!/usr/bin/env bash
# Builds an optimised tree and prints the benchmark figures, each beside the
# floor of this machine measured in the same run:
#   bench/run.sh [BUILD_DIR]   (default: build-bench next to the sources)
# ZE4_BENCH_BIG_MB (default 100) and ZE4_BENCH_REPORT_MB (default 20) set the
# sizes of the generated logs the tool is timed on; ZE4_BENCH_ARCHIVE_BEACONS
# (default 10000000) the size of the generated mission archived.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZE4_BUILD_TESTS=OFF -DZE4_PACKAGING=OFF >/dev/null
cmake --build "$build" -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== core micro-benchmarks (BM_MemchrFloor is the floor of BM_FrameCollector)"
"$build/bench/core_bench" --benchmark_min_time=0.2
echo "== command-line tool"
"$build/bench/ze4_tool_bench" "$build/cli/ze4-tlm" "$build/bench/ze4_memchr_floor" "$work" \
  "${ZE4_BENCH_BIG_MB:-100}" "${ZE4_BENCH_REPORT_MB:-20}"
echo "== mission archive (ze4-tlm --archive), ${ZE4_BENCH_ARCHIVE_BEACONS:-10000000} beacons"
decoder="$build/ui/ze4-decoder"
[ -x "$decoder" ] || decoder=-
QT_QPA_PLATFORM=offscreen "$build/bench/ze4_archive_bench" "$build/cli/ze4-tlm" "$decoder" "$work" \
  "${ZE4_BENCH_ARCHIVE_BEACONS:-10000000}"
echo "== live session (ze4-tlm --kiss)"
"$build/bench/ze4_live_bench" "$build/cli/ze4-tlm" "$work"
if [ -x "$build/bench/ui/ze4_ui_bench" ]; then
  echo "== window"
  QT_QPA_PLATFORM=offscreen "$build/bench/ui/ze4_ui_bench" "$build/cli/ze4-tlm" "$work"
  QT_QPA_PLATFORM=offscreen "$build/bench/ui/ze4_live_ui_bench" "$work"
fi
