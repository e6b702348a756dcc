#!/usr/bin/env bash
# The main job: runs the built toolkit end to end.  First the quick-start
# program (examples/file_round_trip.c) reads pydicom's CT_small.dcm, lists
# it, writes it in each of the four native transfer syntaxes, reads every
# copy back and checks that every value survived.  Then, in a temporary
# folder, the utilities: qv3file makes two CT files, qv3valid validates one,
# qv3list lists it, qv3comp compares it with itself and with the other, and
# qv3echo checks dcmtk's storescp.  Each step's output is shown; an
# unexpected exit status or a missing line stops the job with the step's
# name and a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm
OUTPUT="$BUILD/main-job"
UTILITIES="$BUILD/qv3autil"
export TARN_INI="$BUILD/qv3msg/tarn.ini"

rm -rf "$OUTPUT"
mkdir -p "$OUTPUT"
echo "== $SAMPLE: read, listed, written in the four native transfer syntaxes, read back"
# The library logs to tarn.log in the current folder: the output folder.
(cd "$OUTPUT" && "$BUILD/examples/file_round_trip" "$SAMPLE" "$OUTPUT")

WORK=$(mktemp -d)
STORESCP_PID=""
cleanup() {
  if [ -n "$STORESCP_PID" ]; then
    kill "$STORESCP_PID" 2>/dev/null || true
    wait "$STORESCP_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
cd "$WORK"

fail() {
  echo "main job: step '$1' failed: $2"
  exit 1
}

# step NAME EXPECTED-EXIT-STATUS COMMAND...: runs the command in the work
# folder, shows its output, and checks its exit status.
step() {
  local name=$1 expected=$2
  shift 2
  echo
  echo "== $name: ${*##*/}"
  local status=0
  "$@" >"$WORK/step.out" 2>&1 || status=$?
  cat "$WORK/step.out"
  [ "$status" -eq "$expected" ] ||
    fail "$name" "exit status $status, expected $expected"
}

# expect NAME TEXT: the last step printed TEXT (a fixed string).
expect() {
  grep -qF -- "$2" "$WORK/step.out" || fail "$1" "no line with \"$2\""
}

step "qv3file" 0 "$UTILITIES/qv3file/qv3file" STANDARD_CT C_STORE_RQ 2 -m
expect "qv3file" "Creating message (STANDARD_CT,C_STORE_RQ) in file file.001."
expect "qv3file" "Creating message (STANDARD_CT,C_STORE_RQ) in file file.002."

step "qv3valid" 0 "$UTILITIES/qv3valid/qv3valid" file.001 -s STANDARD_CT -c C_STORE_RQ -e
expect "qv3valid" "Message validated, there are no errors!"

step "qv3list" 0 "$UTILITIES/qv3list/qv3list" file.001
expect "qv3list" "File being listed: file.001."

step "qv3comp (same file)" 0 "$UTILITIES/qv3comp/qv3comp" -m1 -m2 file.001 file.001
expect "qv3comp (same file)" "File comparison finished."

echo "(the two files differ: exit status 1 expected)"
step "qv3comp (two files)" 1 "$UTILITIES/qv3comp/qv3comp" -m1 -m2 file.001 file.002
for name in "SOP Instance UID" "Instance Number" "Image Position (Patient)" "Files are different."; do
  expect "qv3comp (two files)" "$name"
done

# The echo check against dcmtk's storescp on a free loopback port.
PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$WORK/received"
storescp -aet STORESCP -od "$WORK/received" "$PORT" >"$WORK/storescp.log" 2>&1 &
STORESCP_PID=$!
ready=0
for _ in $(seq 1 50); do
  if echoscu -aec STORESCP 127.0.0.1 "$PORT" >/dev/null 2>&1; then
    ready=1
    break
  fi
  kill -0 "$STORESCP_PID" 2>/dev/null || break
  sleep 0.1
done
[ "$ready" -eq 1 ] || fail "storescp" "storescp did not answer on port $PORT"
echo
echo "== storescp: listening on 127.0.0.1:$PORT"

step "qv3echo" 0 "$UTILITIES/qv3echo/qv3echo" -c 3 -r 127.0.0.1 -p "$PORT" STORESCP
expect "qv3echo" "1R 2R 3R "
expect "qv3echo" "Echo check successful"

echo
echo "main job: all steps passed"
