#!/bin/bash
# Fuzzes the whole loader for SECONDS (default 60): configures a clang build
# with libFuzzer, AddressSanitizer and UBSan, builds ze4_fuzz_loader, makes the
# seed logs with ze4-genlog and runs the fuzzer. Exits non-zero on any finding
# (crash, sanitizer report, broken check, leak, timeout of 10 s, 2 GB of memory);
# the input that caused it is left in the findings folder it names.
#
#   fuzz/run.sh [SECONDS] [LIBFUZZER OPTIONS...]
#
# Environment: ZE4_FUZZ_BUILD, the build folder (default: build-fuzz in the
# repository); ZE4_FUZZ_CXX, the clang++ to use (default: clang++). The working
# corpus stays in the build folder, so each run goes on from where the last one
# stopped.
set -euo pipefail

seconds=${1:-60}
shift || true
case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS] [LIBFUZZER OPTIONS...]" >&2; exit 2 ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ZE4_FUZZ_BUILD:-$repo/build-fuzz}
generator=()
command -v ninja > /dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)

cmake -S "$repo" -B "$build" "${generator[@]}" \
  -DCMAKE_CXX_COMPILER="${ZE4_FUZZ_CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZE4_BUILD_FUZZ=ON -DZE4_BUILD_TESTS=OFF -DZE4_BUILD_BENCH=OFF -DZE4_BUILD_UI=OFF \
  -DZE4_PACKAGING=OFF > /dev/null
cmake --build "$build" -j2 --target ze4_fuzz_loader ze4_fuzz_seeds

out=$build/fuzz
corpus=$out/corpus
findings=$out/findings
log=$out/last-run.log
mkdir -p "$corpus" "$findings"

echo "Fuzzing for $seconds s; corpus $corpus, findings go to $findings/"
marker=$out/.run-started
touch "$marker"
start=$(date +%s)
set +e
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  "$out/ze4_fuzz_loader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -dict="$repo/fuzz/ze4.dict" -print_final_stats=1 \
  -artifact_prefix="$findings/" "$@" "$corpus" "$out/seeds" > "$log" 2>&1
status=$?
set -e
wall=$(( $(date +%s) - start ))

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
found=$(find "$findings" -type f -newer "$marker")
# The fuzzer's own summary lines, without its recommended dictionary.
grep -E '^(#[0-9]+.*(DONE|pulse)|stat::|Done|==[0-9]+==|SUMMARY|.*check failed)' "$log" | tail -n 12 || true
echo "ze4_fuzz_loader: ${runs:-?} executions in $wall s wall time, exit status $status"

if [ "$status" -ne 0 ] || [ -n "$found" ]; then
  echo "FINDING: see $log and the inputs it saved:" >&2
  echo "${found:-(none saved)}" >&2
  echo "Reproduce with: $out/ze4_fuzz_loader $findings/<file>" >&2
  exit 1
fi
echo "No findings."
