#!/usr/bin/env bash
# The main job: runs the built toolkit end to end on sample data.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}

echo "== quick start (C program linked with libqv3adv64.so)"
TARN_INI="$(cd "$BUILD" && pwd)/qv3msg/tarn.ini" "$BUILD/examples/quickstart"
