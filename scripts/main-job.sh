#!/usr/bin/env bash
# The main job: runs the built toolkit end to end on sample data.  It starts
# the library from the shipped configuration, reads pydicom's CT_small.dcm,
# lists it, writes it in each of the four native transfer syntaxes, reads
# every copy back and checks that every value survived, then releases the
# library (examples/file_round_trip.c).  Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build}" && pwd)
SAMPLE=/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm
OUTPUT="$BUILD/main-job"

rm -rf "$OUTPUT"
mkdir -p "$OUTPUT"
echo "== $SAMPLE: read, listed, written in the four native transfer syntaxes, read back"
# The library logs to tarn.log in the current folder: the output folder.
cd "$OUTPUT"
TARN_INI="$BUILD/qv3msg/tarn.ini" "$BUILD/examples/file_round_trip" "$SAMPLE" "$OUTPUT"
