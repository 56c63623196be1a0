#!/usr/bin/env bash
# Builds the core, the command-line tool and their tests with ThreadSanitizer
# and runs them: the report is formatted and written by two worker threads in
# turn, the CSV and the live journals hand their buffers to a writer thread,
# and any data race there fails the run.
#   scripts/tsan.sh [BUILD_DIR]      (default: build-tsan)
# ZE4_CMAKE_ARGS: more options for cmake (CI sets -DZE4_WERROR=ON).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-tsan}")
"$src/scripts/install-deps.sh"
# shellcheck disable=SC2086 # several words
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZE4_SANITIZE_THREAD=ON \
  -DZE4_BUILD_UI=OFF -DZE4_BUILD_BENCH=OFF -DZE4_PACKAGING=OFF ${ZE4_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
# The out-of-memory tests run a load under a limit on the address space, which
# a sanitizer's shadow memory exceeds at once; the AddressSanitizer suite skips
# them for the same reason. Two signal tests stay with the other suites: the
# runtime holds a signal back until the thread it landed on calls into it, and
# a tool built with ThreadSanitizer was seen to wait out its reopening delays
# through SIGINT (the serial devices that cannot be opened, which start no
# thread at all) and, about once in twenty runs of its 92 stops, to never run
# its handler while every thread waited on a FIFO nobody reads (gdb showed the
# stop flag still unset).
ctest --output-on-failure -j"$(nproc)" \
  -E '^OutOfMemory\.|^SerialSession\.DevicesThatCannotBeUsedAreRetried$|^ProgramTest\.EverySignalEndsAFileRunAndLeavesNothing$'

