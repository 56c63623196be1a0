#!/usr/bin/env bash
# End to end with a real software modem: beacons become 9600-baud audio
# (direwolf's gen_packets), direwolf decodes the audio from its standard input
# and serves the frames on its KISS TCP port (network) or on the KISS
# pseudo-terminal it makes with -p (serial), and ze4-tlm --kiss or --serial
# records and decodes them live. Checks that every beacon sent arrives, that
# the live report and CSV equal ze4-tlm's on the recording, and that they hold
# the values of the beacons sent.
#   direwolf_test.sh ZE4_TLM ZE4_GENPACKETS WORK_FOLDER [BEACONS] [network|serial]
# Exits 77 (skipped) when direwolf is not installed.
set -euo pipefail
tool=$(realpath "$1")
genpackets=$(realpath "$2")
work=$(realpath -m "$3")
beacons=${4:-200}
link=${5:-network}
case "$link" in network | serial) ;; *) echo "unknown link $link" >&2 && exit 2 ;; esac

for program in direwolf gen_packets; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIP: $program is not installed (Debian package direwolf)"
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"

dw_pid=""
tool_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in $tool_pid $dw_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  for f in direwolf.log tool.err tool.out; do
    [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
  exit 1
}

# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

blocks_in() { [ -f "$1" ] && grep -c "Seq No:" "$1" || echo 0; }

start=$SECONDS
"$genpackets" --beacons "$beacons" --text beacons.txt --log expected.kss >/dev/null
gen_packets -B 9600 -r 48000 -o pass.wav beacons.txt >/dev/null 2>&1 ||
  fail "gen_packets could not write the audio"

# direwolf reads audio from a pipe that this script holds open (fd 3), so it
# keeps serving until the client has connected and the audio has been fed.
mkfifo audio
exec 3<>audio
if [ "$link" = serial ]; then
  # direwolf makes the pseudo-terminal and names it in its log.
  cat >direwolf.conf <<EOF
ADEVICE stdin null
ARATE 48000
MODEM 9600
KISSPORT 0
AGWPORT 0
EOF
  direwolf -c direwolf.conf -p -t 0 -q hd <audio >direwolf.log 2>&1 3>&- &
  dw_pid=$!
  wait_for 10 grep -q "Virtual KISS TNC is available on" direwolf.log ||
    fail "direwolf did not make its KISS pseudo-terminal"
  device=$(sed -n 's/^Virtual KISS TNC is available on \(\S*\).*/\1/p' direwolf.log | head -1)
  "$tool" --serial "$device" --record live.kss --csv live.csv >tool.out 2>tool.err 3>&- &
  tool_pid=$!
  wait_for 10 grep -q "opened $device" tool.err || fail "ze4-tlm did not open $device"
else
  port=""
  for attempt in 1 2 3 4 5; do
    # Below the ephemeral range (32768 and up), where the scripted server of the
    # other live tests takes its ports, so the two never meet on one port.
    candidate=$((20000 + RANDOM % 12000))
    if (exec 4<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
      continue  # something listens there already
    fi
    cat >direwolf.conf <<EOF
ADEVICE stdin null
ARATE 48000
MODEM 9600
KISSPORT $candidate
AGWPORT 0
EOF
    direwolf -c direwolf.conf -t 0 -q hd <audio >direwolf.log 2>&1 3>&- &
    dw_pid=$!
    if wait_for 10 grep -q "KISS TCP client application.*port $candidate" direwolf.log; then
      port=$candidate
      break
    fi
    kill "$dw_pid" 2>/dev/null || true
    wait "$dw_pid" 2>/dev/null || true
    dw_pid=""
  done
  [ -n "$port" ] || fail "direwolf did not open a KISS port"

  "$tool" --kiss "127.0.0.1:$port" --record live.kss --csv live.csv >tool.out 2>tool.err 3>&- &
  tool_pid=$!
  wait_for 10 grep -q "connected to" tool.err || fail "ze4-tlm did not connect to direwolf"
  wait_for 10 grep -q "Attached to KISS TCP client" direwolf.log ||
    fail "direwolf did not see the client"
fi

cat pass.wav >&3
# Two seconds of silence after the pass: direwolf reads its input in whole
# blocks, so the last frame is decoded only once more samples (or the end of
# input) follow it, and the input stays open until the client has it all.
head -c 192000 /dev/zero >&3
wait_for 40 test "$(blocks_in live.tlm)" -ge "$beacons" ||
  fail "$(blocks_in live.tlm) of $beacons beacons arrived;" \
    "direwolf decoded $(grep -c 'Q7KZ>Q7KZ' direwolf.log) frames"
kill -TERM "$tool_pid"  # a job started with & ignores SIGINT
status=0
wait "$tool_pid" || status=$?
tool_pid=""
[ "$status" -eq 0 ] || fail "ze4-tlm ended with status $status"
exec 3>&-  # end of audio: direwolf ends
wait_for 10 sh -c "! kill -0 $dw_pid 2>/dev/null" || kill "$dw_pid" 2>/dev/null || true
wait "$dw_pid" 2>/dev/null || true
dw_pid=""

grep -q "live.kss: $beacons beacons, report live.tlm, CSV live.csv" tool.out ||
  fail "summary: $(cat tool.out)"
# The live outputs are ze4-tlm's on the recording ...
"$tool" live.kss -o batch.tlm --csv batch.csv >/dev/null || fail "ze4-tlm could not read the recording"
cmp live.tlm batch.tlm || fail "live report differs from the recording's"
cmp live.csv batch.csv || fail "live CSV differs from the recording's"
# ... and hold the values of the beacons sent, each once and in order.
"$tool" expected.kss -o expected.tlm --csv expected.csv >/dev/null
cmp live.tlm expected.tlm || fail "live report differs from the beacons sent"
cmp live.csv expected.csv || fail "live CSV differs from the beacons sent"

echo "direwolf end to end ($link): $beacons of $beacons beacons, live report = recording's = sent," \
  "$((SECONDS - start)) s"
