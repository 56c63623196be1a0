#!/usr/bin/env bash
# Builds the whole program and its tests with AddressSanitizer and UBSan and
# runs the suite (core, command-line tool and window):
#   scripts/sanitize.sh [BUILD_DIR]      (default: build-asan)
# ZE4_CMAKE_ARGS: more options for cmake (CI sets -DZE4_WERROR=ON).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-asan}")
"$src/scripts/install-deps.sh"
# shellcheck disable=SC2086 # ZE4_CMAKE_ARGS: more options for cmake, several words
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE4_SANITIZE=ON \
  -DZE4_BUILD_BENCH=OFF -DZE4_PACKAGING=OFF ${ZE4_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$src/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j"$(nproc)"
