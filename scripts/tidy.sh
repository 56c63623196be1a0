#!/usr/bin/env bash
# Runs clang-tidy with the checked-in .clang-tidy over the core (decoder/, archive/,
# report/ and session/); any finding fails:
#   scripts/tidy.sh [BUILD_DIR]      (default: build-tidy)
# The build folder is only configured, for its compile_commands.json.
# ZE4_CMAKE_ARGS: more options for cmake (CI sets -DZE4_WERROR=ON).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-tidy}")
# shellcheck disable=SC2086 # several words
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZE4_BUILD_UI=OFF \
  -DZE4_BUILD_TESTS=OFF -DZE4_BUILD_BENCH=OFF -DZE4_PACKAGING=OFF ${ZE4_CMAKE_ARGS:-} > /dev/null
cd "$src"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
git ls-files 'decoder/*.cpp' 'report/*.cpp' 'archive/*.cpp' 'session/*.cpp' |
  xargs -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet > "$log" 2>&1 || status=$?
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings in decoder/, report/, archive/ or session/ (see above)" >&2
  exit 1
fi
echo "clang-tidy: decoder/, report/, archive/ and session/ clean"
