#!/bin/bash
# Fuzzes the core for SECONDS per target (default 60): configures a clang build
# with libFuzzer, AddressSanitizer and UBSan, builds the targets, makes the
# seed logs with ze4-genlog, runs every seed once through every target (the
# fuzz_*_seeds tests), then fuzzes each target in turn:
#   ze4_fuzz_framing     bytes as a KISS stream, framed and decoded in memory
#   ze4_fuzz_loader      bytes as a log on disk, loaded with the report written
#   ze4_fuzz_formatting  the conversions and the report and CSV formatting
# Exits non-zero on any finding (crash, sanitizer report, broken check, leak,
# timeout of 10 s, 2 GB of memory); the input that caused it is left in the
# findings folder it names.
#
#   fuzz/run.sh [SECONDS] [LIBFUZZER OPTIONS...]
#
# Environment: ZE4_FUZZ_BUILD, the build folder (default: build-fuzz in the
# repository); ZE4_FUZZ_CXX, the clang++ to use (default: clang++);
# ZE4_FUZZ_TARGETS, the targets to fuzz (default: all three); ZE4_CMAKE_ARGS,
# more options for cmake. Each target's working corpus stays in the build
# folder, so each run goes on from where the last one stopped.
set -euo pipefail

seconds=${1:-60}
shift || true
case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz/run.sh [SECONDS] [LIBFUZZER OPTIONS...]" >&2; exit 2 ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${ZE4_FUZZ_BUILD:-$repo/build-fuzz}
targets=${ZE4_FUZZ_TARGETS:-ze4_fuzz_framing ze4_fuzz_loader ze4_fuzz_formatting}
generator=()
command -v ninja > /dev/null && [ ! -f "$build/CMakeCache.txt" ] && generator=(-G Ninja)

# shellcheck disable=SC2086 # ZE4_CMAKE_ARGS holds several words
cmake -S "$repo" -B "$build" "${generator[@]}" \
  -DCMAKE_CXX_COMPILER="${ZE4_FUZZ_CXX:-clang++}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZE4_BUILD_FUZZ=ON -DZE4_BUILD_TESTS=OFF -DZE4_BUILD_BENCH=OFF -DZE4_BUILD_UI=OFF \
  -DZE4_PACKAGING=OFF ${ZE4_CMAKE_ARGS:-} > /dev/null
# shellcheck disable=SC2086 # one word per target
cmake --build "$build" -j2 --target $targets ze4_fuzz_seeds

out=$build/fuzz
echo "== every seed once through every target"
ctest --test-dir "$out" --output-on-failure

status=0
for target in $targets; do
  corpus=$out/$target.corpus
  findings=$out/$target.findings
  log=$out/$target.last-run.log
  mkdir -p "$corpus" "$findings"
  echo "== $target: fuzzing for $seconds s; corpus $corpus, findings go to $findings/"
  marker=$out/.run-started
  touch "$marker"
  start=$(date +%s)
  set +e
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$out/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=8192 -dict="$repo/fuzz/ze4.dict" -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$corpus" "$out/seeds" > "$log" 2>&1
  run=$?
  set -e
  wall=$(($(date +%s) - start))

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  found=$(find "$findings" -type f -newer "$marker")
  # The fuzzer's own summary lines, without its recommended dictionary.
  grep -E '^(#[0-9]+.*(DONE|pulse)|Done|==[0-9]+==|SUMMARY|.*check failed)' "$log" | tail -n 4 || true
  echo "$target: ${runs:-?} executions in $wall s wall time, exit status $run"
  if [ "$run" -ne 0 ] || [ -n "$found" ]; then
    echo "FINDING: see $log and the inputs it saved:" >&2
    echo "${found:-(none saved)}" >&2
    echo "Reproduce with: $out/$target $findings/<file>" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "No findings."
exit "$status"
