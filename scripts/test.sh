#!/usr/bin/env bash
# Second command: builds the release library, tools and utilities with GCC
# and runs what only a release build can show (the main job; the installed
# tree used alone: every program, the examples built with CMake and with
# pkg-config, the library loaded with dlopen from C and from Python; the
# configuration source compiled and compared), builds and runs the whole
# test suite under AddressSanitizer + UndefinedBehaviorSanitizer, runs the
# tests that start threads under ThreadSanitizer, then runs every fuzz target
# for a bounded time.  The first command (scripts/setup.sh) builds the tests
# with GCC too; `ctest --test-dir build` runs them there.
#
# The sanitizer build is made with clang and coverage instrumentation, so the
# same objects serve the tests and the libFuzzer programs (one build less).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-packages.sh
JOBS=$(nproc)

# The shipped build (GCC, -O2) must compile without the test suite, which
# runs once, under the sanitizers, below.
echo "== release build"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF >/dev/null
cmake --build build-release -j "$JOBS"

# What the sanitizer build cannot show, since its library needs the
# sanitizer runtime in every program that loads it: the main job, the
# installed tree used alone, and the configuration source compiled against
# the shared library.  The rest of the suite runs under the sanitizers below.
echo "== main job"
bash scripts/main-job.sh build-release
echo "== installed tree"
installed=$(mktemp -d)
bash tests/install/build_examples_installed.sh build-release . "$installed/tree"
rm -rf "$installed"
echo "== configuration source compiled and compared"
cmake -S . -B build-release -DQV_BUILD_TESTS=ON >/dev/null
cmake --build build-release -j "$JOBS" --target qv_qv3autil_tests
mkdir -p build-release/tests/tmp
QV_TEST_TMP="$PWD/build-release/tests/tmp" build-release/tests/qv_qv3autil_tests \
  --gtest_filter='Cfgsource.*' --gtest_brief=1

echo "== sanitizer build and tests"
sanitizer_flags="-O1 -gline-tables-only"
CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_BUILD_FUZZ=ON \
  -DQV_BUILD_BENCH=OFF -DQV_TESTS_PER_PROCESS=25 -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
  -DCMAKE_C_FLAGS_DEBUG="$sanitizer_flags" >/dev/null
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$JOBS" --output-on-failure --timeout 600

# The tests that start threads (their names say "Thread" or "Concurrent")
# once more under ThreadSanitizer, in a build of their own.  The one
# suppression and its reason are in tests/tsan.supp.
echo "== thread sanitizer build and the tests that start threads"
CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_TSAN=ON \
  -DQV_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="$sanitizer_flags" \
  -DCMAKE_C_FLAGS_DEBUG="$sanitizer_flags" >/dev/null
threaded_programs=()
for folder in tests/*/; do
  if grep -qsE '^TEST(_F|_P)?\(.*(Thread|Concurrent)' "$folder"*_test.cpp; then
    threaded_programs+=("qv_$(basename "$folder")_tests")
  fi
done
cmake --build build-tsan -j "$JOBS" --target "${threaded_programs[@]}"
mkdir -p build-tsan/tests/tmp
for program in "${threaded_programs[@]}"; do
  echo "-- $program"
  (cd build-tsan/tests && QV_TEST_TMP="$PWD/tmp" \
    TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/../../tests/tsan.supp" \
    "./$program" --gtest_filter='*Thread*:*Concurrent*' --gtest_brief=1)
done

# Each fuzz target runs a bounded time (QV_FUZZ_SECONDS, default 20) from a
# copy of its seed corpus, as many side by side as there are cores.
echo "== fuzz targets"
ls tests/fuzz/fuzz_*.cpp | xargs -n 1 basename | sed 's/\.cpp$//' |
  xargs -P "$JOBS" -n 1 bash scripts/run-fuzz-target.sh
