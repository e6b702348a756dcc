#!/usr/bin/env bash
# Runs one fuzz target of the sanitizer build for a bounded time
# (QV_FUZZ_SECONDS, default 20) from its seed corpus, in a copy so the seeds
# stay as they are.  An input that runs over a minute is reported as a hang
# and fails the target, rather than holding the run for twenty.  Prints the
# target's last lines in one piece, so runs side by side do not mix their
# output; on a failure the input is kept.
set -uo pipefail
cd "$(dirname "$0")/.."
target=$1
work=$(mktemp -d)
cp -r "tests/fuzz/corpus/${target#fuzz_}/." "$work/"
output=$(ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  "build-asan/tests/fuzz/$target" -dict=tests/fuzz/dicom.dict \
  -max_total_time="${QV_FUZZ_SECONDS:-20}" -timeout=60 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -artifact_prefix="$work/" -print_final_stats=1 "$work" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  printf -- '-- %s failed; its input is in %s\n%s\n' "$target" "$work" "$(tail -n 40 <<<"$output")"
  exit 1
fi
printf -- '-- %s\n%s\n' "$target" "$(tail -n 4 <<<"$output")"
rm -rf "$work"
