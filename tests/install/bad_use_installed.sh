#!/usr/bin/env bash
# bad_use_installed.sh <prefix> <work folder>
# Every installed program used wrongly, as a new user does: no arguments,
# an unknown option, an input that is missing, empty, garbage, unreadable
# or a folder, an output that cannot be written, standard output on a full
# disk, and TARN_INI unset, missing, a folder or garbage (outside or inside
# its [Quorra3] section).  Each case checks the exit status, that standard
# error holds a line naming the file (or option, or setting) with the
# reason, and that no output was destroyed or left half-written: a file
# that stood before stands unchanged, and no file is left but the log.  And every program shows the tree's one version.
# Prints "bad use: all N cases passed" at the end.
#
# Tests run as root, for whom no permission bit makes a file unreadable:
# /proc/self/mem is the unreadable file instead (it opens, but reading its
# first byte fails with EIO).
set -uo pipefail
PREFIX=$(cd "$1" && pwd)
WORK=$2
BIN="$PREFIX/bin"
INI="$PREFIX/share/qv3/tarn.ini"
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm
rm -rf "$WORK"
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)
printf 'this is no configuration\n[[[\n=\n' >"$WORK/garbage.ini"
printf '[Quorra3]\n\001\002\003\033\177\n' >"$WORK/garbage-section.ini"
printf "Patient's Name,0010,0010,PN,1\n" >"$WORK/dictionary.txt"
head -c 30000 "$SAMPLE" >"$WORK/truncated.dcm" # ends inside its pixel data
mkdir -p "$WORK/ini-folder"

failures=0
count=0
fail() {
  echo "bad use: FAILED: $*"
  failures=$((failures + 1))
}

# check <name> <status> <stderr pattern> <ini> <command...>
# <ini> is the TARN_INI value: "installed", "unset" or a path.  The command
# runs in a fresh folder holding: empty, garbage (text), afolder/, and
# keep.out and keep2.out (outputs that must survive a failed run).
# NEW_OUTPUT names a file a successful case may leave.
check() {
  local name=$1 status=$2 pattern=$3 ini=$4
  shift 4
  count=$((count + 1))
  local dir="$WORK/case-$count"
  mkdir -p "$dir/afolder"
  : >"$dir/empty"
  printf 'this is no DICOM data, only text\n' >"$dir/garbage"
  echo keep >"$dir/keep.out"
  echo keep >"$dir/keep2.out"
  local before
  before=$(cd "$dir" && ls -A | sort)
  local actual
  (
    cd "$dir" || exit 99
    case $ini in
      installed) export TARN_INI="$INI" ;;
      unset) unset TARN_INI ;;
      *) export TARN_INI="$ini" ;;
    esac
    if [ "${STDOUT_TO:-}" != "" ]; then
      "$@" >"$STDOUT_TO" 2>"$dir/.stderr" </dev/null
    else
      "$@" >"$dir/.stdout" 2>"$dir/.stderr" </dev/null
    fi
  )
  actual=$?
  if [ "$actual" != "$status" ]; then
    fail "$name: exit status $actual, expected $status ($(tail -c 300 "$dir/.stderr"))"
  fi
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$dir/.stderr"; then
    fail "$name: no line on standard error matching '$pattern'; got: $(head -c 400 "$dir/.stderr")"
  fi
  for kept in keep.out keep2.out; do
    [ "$(cat "$dir/$kept" 2>/dev/null)" = keep ] || fail "$name: $kept was destroyed"
  done
  local after left
  after=$(cd "$dir" && ls -A | grep -vxE "\.stdout|\.stderr|tarn\.log|${NEW_OUTPUT:-tarn\.log}" | sort)
  left=$(comm -13 <(echo "$before") <(echo "$after"))
  [ -z "$left" ] || fail "$name: left behind: $left"
}

PROGRAMS="qv3dict qv3info qv3dcomb qv3icomb cfgsource qv3list qv3file qv3valid qv3comp qv3conv qv3echo"

# The command line of each program around one input file.
with_input() {
  local program=$1 file=$2
  case $program in
    qv3dict | qv3info | qv3list) echo "$BIN/$program $file" ;;
    qv3dcomb) echo "$BIN/qv3dcomb $file $file keep.out" ;;
    qv3icomb) echo "$BIN/qv3icomb $file $file $file keep.out keep2.out" ;;
    qv3file) echo "$BIN/qv3file STANDARD_CT C_STORE_RQ 1 -c $file" ;;
    qv3valid) echo "$BIN/qv3valid $file -s STANDARD_CT -c C_STORE_RQ" ;;
    qv3comp) echo "$BIN/qv3comp $file $file" ;;
    qv3conv) echo "$BIN/qv3conv $file new.out -t el" ;;
  esac
}

# Every program shows the one version of the tree (its pkg-config file's).
version=$(sed -n 's/^Version: //p' "$(find "$PREFIX" -name qv3adv64.pc | head -n 1)")
for program in $PROGRAMS; do
  count=$((count + 1))
  shown=$("$BIN/$program" --version 2>/dev/null | grep -oE 'Version [0-9.]+' | head -n 1)
  [ "$shown" = "Version $version" ] || fail "$program --version shows '$shown', not $version"
done

# No arguments: the usage and a failure status (qv3echo ends with -1, and
# cfgsource writes qv3cfg.c, its default output, checked elsewhere).
for program in $PROGRAMS; do
  [ "$program" = cfgsource ] && continue
  expected=1
  [ "$program" = qv3echo ] && expected=255
  check "$program without arguments" "$expected" "" installed "$BIN/$program"
done

# An unknown option is named (qv3echo ends with -1 for it).
for program in $PROGRAMS; do
  expected=1
  [ "$program" = qv3echo ] && expected=255
  check "$program --bogus" "$expected" "$program: unknown option '--bogus'" installed \
    "$BIN/$program" --bogus
done

# Inputs that cannot be used: named with the system's reason.
for program in qv3dict qv3info qv3dcomb qv3icomb qv3list qv3file qv3valid qv3comp qv3conv; do
  # shellcheck disable=SC2046
  check "$program missing input" 1 "missing\.in: No such file or directory" installed \
    $(with_input "$program" missing.in)
  check "$program folder input" 1 "afolder: Is a directory" installed $(with_input "$program" afolder)
  check "$program unreadable input" 1 "/proc/self/mem: Input/output error" installed \
    $(with_input "$program" /proc/self/mem)
  if [ "$program" = qv3info ]; then
    # An empty info.pfl is an empty message-information database, by design.
    NEW_OUTPUT=qvbase3.msg check "qv3info empty input" 0 "" installed "$BIN/qv3info" empty
  else
    check "$program empty input" 1 "empty: " installed $(with_input "$program" empty)
  fi
  check "$program garbage input" 1 "garbage: " installed $(with_input "$program" garbage)
done

# Outputs that cannot be written (a folder that does not exist: root may
# write anywhere else) leave nothing behind.
check "cfgsource unwritable output" 1 "nowhere/out\.c: No such file or directory" installed \
  "$BIN/cfgsource" nowhere/out.c
# qv3conv writes a raw stream, a Part 10 file (-m), XML (-x) or the pixel
# data (-p); /sys is a folder that root may not write in either.
for options in "" "-m" "-x" "-p"; do
  # shellcheck disable=SC2086
  check "qv3conv unwritable output $options" 1 "nowhere/out: No such file or directory" installed \
    "$BIN/qv3conv" "$SAMPLE" nowhere/out $options
  # shellcheck disable=SC2086
  check "qv3conv read-only output folder $options" 1 \
    "qv3conv: /sys/out: (Permission denied|Read-only file system)" installed \
    "$BIN/qv3conv" "$SAMPLE" /sys/out $options
done
check "qv3file unwritable output" 1 "qv3file: no/msg\.001: No such file or directory" installed \
  "$BIN/qv3file" STANDARD_CT C_STORE_RQ 1 -f no/msg
check "qv3file unwritable template" 1 "qv3file: nowhere/t\.txt: No such file or directory" \
  installed "$BIN/qv3file" STANDARD_CT C_STORE_RQ 1 -g nowhere/t.txt
check "qv3conv output is a folder" 1 "afolder: " installed "$BIN/qv3conv" "$SAMPLE" afolder -f
check "qv3conv output exists" 1 "keep\.out: already exists" installed "$BIN/qv3conv" "$SAMPLE" keep.out
check "qv3dcomb unwritable output" 1 "nowhere/out: No such file or directory" installed \
  "$BIN/qv3dcomb" "$PREFIX/share/qv3/tarn.ini" empty nowhere/out

# A write that fails part-way, as on a full disk (a limit on the size of the
# files a program writes), leaves the earlier output and no part of the new.
limited() { bash -c 'trap "" XFSZ; ulimit -f 8; exec "$@"' limited "$@"; }
for options in "" "-m" "-x" "-p"; do
  # shellcheck disable=SC2086
  check "qv3conv output too large $options" 1 "qv3conv: keep\.out: File too large" installed \
    limited "$BIN/qv3conv" "$SAMPLE" keep.out -f $options
done
check "qv3file template too large" 1 "qv3file: keep\.out: File too large" installed \
  limited "$BIN/qv3file" STANDARD_CT C_STORE_RQ 1 -g keep.out
check "cfgsource output too large" 1 "cfgsource: keep\.out: File too large" installed \
  limited "$BIN/cfgsource" keep.out
# Pixel data that cannot be read is named with the input.
check "qv3conv -p of a truncated input" 1 \
  "qv3conv: $WORK/truncated\.dcm: Unexpected end of stream data" installed \
  "$BIN/qv3conv" "$WORK/truncated.dcm" keep.out -f -p

# A line that is no dictionary line, in the additions or the dictionary.
check "qv3dcomb non-dictionary addition" 1 "qv3dcomb: garbage: line 1: not a dictionary line" \
  installed "$BIN/qv3dcomb" "$WORK/dictionary.txt" garbage keep.out
check "qv3dcomb non-dictionary line" 1 "qv3dcomb: garbage: line 1: not a dictionary line" \
  installed "$BIN/qv3dcomb" garbage "$WORK/dictionary.txt" keep.out

# Standard output on a full disk: a failure, said on standard error.
for program in $PROGRAMS; do
  STDOUT_TO=/dev/full check "$program --help > /dev/full" 1 \
    "$program: cannot write standard output: No space left on device" installed \
    "$BIN/$program" --help
done

# TARN_INI unset, missing, a folder, garbage: every program that starts the
# library says which and where; cfgsource leaves its earlier output alone.
for program in cfgsource qv3list qv3file qv3valid qv3comp qv3conv qv3echo; do
  case $program in
    cfgsource) args=(keep.out) ;;
    qv3list | qv3valid) args=("$SAMPLE") ;;
    qv3file) args=(STANDARD_CT C_STORE_RQ 1) ;;
    qv3comp) args=("$SAMPLE" "$SAMPLE") ;;
    qv3conv) args=("$SAMPLE" new.out) ;;
    qv3echo) args=(-r 127.0.0.1 -p 9 PEER) ;;
  esac
  check "$program, TARN_INI unset" 1 "TARN_INI is not set" unset "$BIN/$program" "${args[@]}"
  check "$program, TARN_INI missing" 1 "Tarn Ini file $WORK/none\.ini: No such file or directory" \
    "$WORK/none.ini" "$BIN/$program" "${args[@]}"
  check "$program, TARN_INI a folder" 1 "Tarn Ini file $WORK/ini-folder: Is a directory" \
    "$WORK/ini-folder" "$BIN/$program" "${args[@]}"
  check "$program, TARN_INI garbage" 1 "Tarn Ini file $WORK/garbage\.ini, line 1: " "$WORK/garbage.ini" \
    "$BIN/$program" "${args[@]}"
  check "$program, TARN_INI garbage in its section" 1 \
    "Tarn Ini file $WORK/garbage-section\.ini, line 2: unreadable byte 0x01" \
    "$WORK/garbage-section.ini" "$BIN/$program" "${args[@]}"
done

if [ "$failures" -ne 0 ]; then
  echo "bad use: $failures of $count cases failed"
  exit 1
fi
echo "bad use: all $count cases passed"
