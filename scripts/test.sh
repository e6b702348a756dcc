#!/usr/bin/env bash
# Second command: builds and runs the whole test suite twice, once as the
# release build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh
JOBS=$(nproc)

echo "== release build and tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build -j "$JOBS" --output-on-failure --timeout 300

echo "== sanitizer build and tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 600

# Fuzz targets, when clang is there: each runs a bounded time from its seed
# corpus (QV_FUZZ_SECONDS, default 45), in a copy so the seeds stay as they are.
if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzz targets"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQV_BUILD_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
  targets=()
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
  cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}"
  for target in "${targets[@]}"; do
    work=$(mktemp -d)
    cp -r "tests/fuzz/corpus/${target#fuzz_}/." "$work/"
    echo "-- $target"
    status=0
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
      "build-fuzz/tests/fuzz/$target" -dict=tests/fuzz/dicom.dict \
      -max_total_time="${QV_FUZZ_SECONDS:-45}" -rss_limit_mb=2048 -malloc_limit_mb=256 \
      -artifact_prefix="$work/" -print_final_stats=1 "$work" 2>&1 | tail -n 4 || status=$?
    if [ "$status" -ne 0 ]; then
      echo "$target failed; its input is in $work"
      exit "$status"
    fi
    rm -rf "$work"
  done
fi
