#!/bin/sh
# Runs the permission cases of hostile_test as the unprivileged user nobody:
# root may read and write anything, so they are skipped in a run as root.
# Exit 77 (skipped) when that cannot be done here, saying why.
test_binary=$1
filter='HostileLog.NoReadPermission:FailingReport.ReadOnlyFolderOrReport'
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the plain run covers the permission cases"
  exit 0
fi
if ! command -v setpriv >/dev/null; then
  echo "setpriv missing: cannot run as nobody"
  exit 77
fi
as_nobody="setpriv --reuid=nobody --regid=nogroup --clear-groups"
if ! $as_nobody test -x "$test_binary"; then
  echo "nobody cannot reach $test_binary (a private folder on the way): not run"
  exit 77
fi
out=$($as_nobody "$test_binary" --gtest_filter="$filter" 2>&1)
status=$?
echo "$out"
[ $status -eq 0 ] || exit 1
echo "$out" | grep -q "PASSED  \] 2 tests" || { echo "expected both cases to run and pass"; exit 1; }
