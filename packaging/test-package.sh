#!/usr/bin/env bash
# Builds the Debian package and checks that it installs and works: the package
# is unpacked into a temporary root with `dpkg -x` (the system is not changed),
# and the programs run from there against the system's own libraries.
#
# Usage: packaging/test-package.sh [BUILD_DIR [CMAKE_ARG...]]
#   BUILD_DIR  build folder to configure and use (default: a temporary one,
#              removed at the end); CMAKE_ARGs are passed to its configuration,
#              for example -DZE4_BUILD_UI=OFF.
#
# Needs (Debian 12): cmake g++ dpkg-dev file gzip groff-base librsvg2-bin
# desktop-file-utils appstream-util shared-mime-info, and for the window
# qt6-base-dev qt6-charts-dev qt6-svg-dev qt6-serialport-dev libqt6opengl6-dev libgl-dev.
#
# Prints one line per check and ends with "N passed, M failed"; the exit
# status is 0 only when every check passed.
set -euo pipefail

src="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ze4-package-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build="$(realpath -m "${1:-$work/build}")"
[[ $# -gt 0 ]] && shift

passed=0
failed=0
# check DESCRIPTION COMMAND...: runs COMMAND, counts and reports the outcome,
# and shows the command's output when it failed.
check() {
  local what="$1"
  shift
  local out
  if out="$("$@" 2>&1)"; then
    passed=$((passed + 1))
    echo "ok   - $what"
  else
    failed=$((failed + 1))
    echo "FAIL - $what"
    [[ -n "$out" ]] && sed 's/^/       /' <<<"$out"
  fi
  return 0
}

echo "== building the package in $build"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZE4_BUILD_TESTS=OFF \
  -DZE4_BUILD_BENCH=OFF "$@" >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j2 >"$work/build.log" || { tail -50 "$work/build.log"; exit 1; }
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
debs=("$build"/*.deb)
[[ ${#debs[@]} -eq 1 && -f "${debs[0]}" ]] || { echo "expected one .deb in $build"; exit 1; }
deb="${debs[0]}"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
echo "== $(basename "$deb") (project version $version)"

root="$work/root"
dpkg -x "$deb" "$root"
usr="$root/usr"
has_window=false
[[ -e "$usr/bin/ze4-decoder" ]] && has_window=true
if grep -q '^ZE4_BUILD_UI:BOOL=ON$' "$build/CMakeCache.txt"; then
  check "the package holds the window (ZE4_BUILD_UI is ON)" $has_window
fi

# --- The package's control data ---------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "cpack ran without warnings" eval "! grep -B2 -A6 -i warning '$work/cpack.log'"
check "package name is ze4-telemetry-decoder" test "$(field Package)" = ze4-telemetry-decoder
check "package version is the project's ($version)" test "$(field Version)" = "$version"
depends="$(field Depends)"
echo "     Depends: $depends"
depends_on() { grep -Eq "(^|, )$1( |,|$)" <<<"$depends"; }
check "depends on libc6 and libstdc++6" eval 'depends_on libc6 && depends_on "libstdc\+\+6"'
if $has_window; then
  for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 libqt6network6 libqt6serialport6 \
    libqt6svg6; do
    check "depends on $lib" depends_on "$lib"
  done
fi
check "every file lies under /usr" \
  eval "! dpkg-deb -c '$deb' | awk '{print \$6}' | grep -Ev '^\./(usr(/.*)?)?$'"
if command -v apt-get >/dev/null; then
  # Resolves the dependencies against this machine's Debian archive lists.
  check "apt can install it (simulated)" apt-get install --simulate --no-install-recommends -qq "$deb"
fi

# --- Programs ---------------------------------------------------------------
programs=(ze4-tlm)
$has_window && programs+=(ze4-decoder)
for p in "${programs[@]}"; do
  check "$p is installed in /usr/bin and executable" test -x "$usr/bin/$p"
  check "$p is stripped" eval "file -L '$usr/bin/$p' | grep -q ', stripped'"
  check "$p finds every library without LD_LIBRARY_PATH" \
    eval "! env -u LD_LIBRARY_PATH ldd '$usr/bin/$p' | grep -q 'not found'"
done

tlm="$usr/bin/ze4-tlm"
check "ze4-tlm --version prints 'ze4-tlm $version' and the licence" \
  eval "env -u LD_LIBRARY_PATH '$tlm' --version | sed -n 1,2p | tr '\n' '|' |
        grep '^ze4-tlm $version|License GPL-3.0-or-later' > /dev/null"
check "ze4-tlm --help prints the usage" eval "env -u LD_LIBRARY_PATH '$tlm' --help | grep '^Usage: ze4-tlm' > /dev/null"

sample="$src/samples/pass1.kss"
run="$work/run"
mkdir -p "$run"
if [[ -f "$sample" ]]; then
  cp "$sample" "$run/pass1.kss"
  check "installed ze4-tlm decodes samples/pass1.kss (exit status 0)" \
    eval "cd '$run' && env -u LD_LIBRARY_PATH LC_ALL=C '$tlm' pass1.kss >summary.txt"
  check "it writes pass1.tlm next to the log, starting with the banner" \
    eval "head -1 '$run/pass1.tlm' | grep -q '^ZE4 Telemetry Decoder'"
  beacons="$(sed -n 's/^pass1\.kss: \([0-9]*\) beacons\{0,1\},.*/\1/p' "$run/summary.txt")"
  check "the summary line counts the beacons (${beacons:-none})" test "${beacons:-0}" -gt 0
  check "the report holds one block per beacon" \
    test "$(grep -c '^ZE4 Telemetry \*\*\*' "$run/pass1.tlm")" = "${beacons:-x}"
  check "every report line ends with CR LF" eval "! grep -qv $'\r\$' '$run/pass1.tlm'"
  built_tlm="$(find "$build" -type f -name ze4-tlm -perm -u+x -not -path '*/_CPack_Packages/*' | head -1)"
  check "the installed and the built ze4-tlm write the same report" \
    eval "LC_ALL=C '$built_tlm' -o '$run/built.tlm' '$run/pass1.kss' >/dev/null && cmp '$run/pass1.tlm' '$run/built.tlm'"
else
  check "samples/pass1.kss exists" false
fi
check "installed ze4-tlm exits with 1 on a missing log" \
  eval "env -u LD_LIBRARY_PATH '$tlm' '$run/missing.kss' >/dev/null 2>&1; test \$? -eq 1"

if $has_window; then
  dec="$usr/bin/ze4-decoder"
  check "ze4-decoder --version prints 'ze4-decoder $version'" \
    eval "env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen '$dec' --version | grep -qx 'ze4-decoder $version'"
  if [[ -f "$run/pass1.kss" ]]; then
    # The whole window once: start, load the sample, render, exit.
    check "installed ze4-decoder loads the sample and renders the window offscreen" \
      eval "cd '$run' && env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen timeout 120 '$dec' --no-tlm --screenshot window.png pass1.kss && file -b window.png | grep -q '^PNG image data'"
  fi
fi

# --- Manual pages -----------------------------------------------------------
for p in "${programs[@]}"; do
  page="$usr/share/man/man1/$p.1.gz"
  check "man page $p.1.gz is installed, gzip-compressed" eval "file -b '$page' | grep -q '^gzip'"
  check "man page $p.1 names version $version" eval "zcat '$page' | grep '^\.TH .*\"$p $version\"' > /dev/null"
  # groff -ww -z prints every warning and no output: a clean page prints nothing.
  check "man page $p.1 formats without warnings" \
    eval "test -z \"\$(zcat '$page' | groff -man -Tutf8 -ww -z 2>&1)\""
done
check "CHANGELOG.md is installed with an entry for $version" \
  grep -q "^## \[$version\]" "$usr/share/doc/ze4-telemetry-decoder/CHANGELOG.md"
copyright="$usr/share/doc/ze4-telemetry-decoder/copyright"
check "copyright is in Debian's machine-readable format" \
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright"
check "copyright gives every file the licence GPL-3.0-or-later" \
  eval "grep -A2 -x 'Files: \*' '$copyright' | grep -qx 'License: GPL-3.0-or-later'"

# --- Desktop integration (with the window only) -----------------------------
if $has_window; then
  id=org.ze4.TelemetryDecoder
  desktop="$usr/share/applications/$id.desktop"
  metainfo="$usr/share/metainfo/$id.metainfo.xml"
  mimexml="$usr/share/mime/packages/$id.xml"
  hicolor="$usr/share/icons/hicolor"
  check "desktop entry passes desktop-file-validate" desktop-file-validate "$desktop"
  check "desktop entry runs ze4-decoder with the file" grep -qx 'Exec=ze4-decoder %f' "$desktop"
  check "desktop entry names the icon $id" grep -qx "Icon=$id" "$desktop"
  check "desktop entry opens application/x-ze4-kiss-log" grep -qx 'MimeType=application/x-ze4-kiss-log;' "$desktop"
  check "metainfo passes appstream-util validate-relax" appstream-util validate-relax --nonet "$metainfo"
  check "metainfo names the project's licence" \
    grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo"
  check "metainfo id and launchable match the desktop entry" \
    eval "grep -q '<id>$id</id>' '$metainfo' && grep -q '<launchable type=\"desktop-id\">$id.desktop</launchable>' '$metainfo'"
  check "metainfo's newest release is $version" \
    eval "grep -o '<release version=\"[^\"]*\"' '$metainfo' | head -1 | grep -q '\"$version\"'"
  # Builds a MIME database from the package alone and asks it about *.kss.
  mkdir -p "$work/mime/packages"
  cp "$mimexml" "$work/mime/packages/"
  check "MIME package compiles with update-mime-database" update-mime-database "$work/mime"
  check "*.kss files are application/x-ze4-kiss-log" \
    grep -qx 'application/x-ze4-kiss-log:\*\.kss' <(cut -d: -f2- "$work/mime/globs2")
  check "the MIME type's icon is $id" grep -qx "application/x-ze4-kiss-log:$id" "$work/mime/icons"
  check "scalable icon $id.svg is an SVG" eval "file -b '$hicolor/scalable/apps/$id.svg' | grep -q SVG"
  for size in 16 22 24 32 48 64 128 256; do
    check "icon ${size}x$size is a ${size} x $size PNG" \
      eval "file -b '$hicolor/${size}x$size/apps/$id.png' | grep -q '^PNG image data, $size x $size,'"
  done
fi

echo "package test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
