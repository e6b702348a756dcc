#!/usr/bin/env bash
# First command of a new machine: installs what is missing, builds the
# library, the tools, the utilities, the tests and the benchmarks, and runs
# the main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
bash scripts/main-job.sh build
