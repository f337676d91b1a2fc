#!/usr/bin/env bash
# Sets up, builds and runs every test: once in a normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz target for
# a short while. Warnings are errors in these builds. Every part runs even
# when an earlier one failed; the end tells how each went, and the exit
# code is 1 when any of them failed.
# Usage: scripts/test.sh [fuzz seconds per target, default 20; 0 skips them]
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
fuzzSeconds=${1:-20}

results=()
run_part() {
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    results+=("$name: passed ($((SECONDS - start)) s)")
  else
    results+=("$name: FAILED ($((SECONDS - start)) s)")
    failed=1
  fi
}
failed=0

normal() {
  scripts/setup.sh build -DQUORLINK_WERROR=ON &&
    ctest --test-dir build --output-on-failure -j "$jobs"
}
sanitizer() {
  scripts/setup.sh build-asan -DQUORLINK_SANITIZE=ON -DQUORLINK_BENCH=OFF -DQUORLINK_WERROR=ON &&
    ctest --test-dir build-asan --output-on-failure -j "$jobs"
}

run_part "normal build" normal
run_part "sanitizer build" sanitizer
if ((fuzzSeconds > 0)); then
  run_part "fuzzing (${fuzzSeconds} s a target)" scripts/fuzz.sh "$fuzzSeconds"
fi

echo "=== results"
printf '%s\n' "${results[@]}"
exit "$failed"
