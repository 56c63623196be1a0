#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite:
#   scripts/test.sh [BUILD_DIR]      (default: build)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build}")
"$src/scripts/install-deps.sh"
# shellcheck disable=SC2086 # ZE4_CMAKE_ARGS: more options for cmake, several words
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZE4_CMAKE_ARGS:-}
cmake --build "$build" -j"$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
# The Debian package: built in its own Release tree, unpacked and run.
"$src/packaging/test-package.sh" "$build-pkg"
