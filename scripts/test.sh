#!/usr/bin/env bash
# Sets up, builds and checks everything, as CI does, in six parts:
#   normal build      build/ as users build it, warnings as errors
#   normal tests      ctest in build/
#   sanitizer build   build-asan/: clang with AddressSanitizer and
#                     UndefinedBehaviorSanitizer, unoptimised, warnings as errors
#   sanitizer tests   ctest in build-asan/
#   clang-tidy        scripts/tidy.sh over the sources of build/
#   fuzzing           scripts/fuzz.sh: each fuzz target for a short while
# The tests mostly wait (on lines at a set speed, time-outs, other
# processes), so the parts overlap: the sanitizer build runs beside the
# normal tests, clang-tidy beside both test runs at a lower priority, and
# the fuzz targets beside the sanitizer tests. Every part runs even when
# another failed; each one's output is printed when it ends, the end tells
# how each went and in how many seconds, and the exit code is 1 when any
# of them failed.
# Usage: scripts/test.sh [fuzz seconds per target, default 20; 0 skips them]
set -uo pipefail
cd "$(dirname "$0")/.."
fuzzSeconds=${1:-20}
# The suite is written to run fifteen tests at a time on a loaded machine;
# they wait far more than they compute, so fewer CPUs need not mean fewer.
testJobs=$(nproc)
((testJobs >= 15)) || testJobs=15

logs=$(mktemp -d /tmp/quorlink-test-XXXXXX)
trap 'rm -rf "$logs"' EXIT
started=$(date +%s)
results=()
failed=0
declare -A pids=()

# start_part NAME NICENESS COMMAND...: runs a part in the background; its
# output, exit code and end time go to files of its own.
start_part() {
  local name=$1 niceness=$2
  shift 2
  date +%s >"$logs/$name.start"
  (
    nice -n "$niceness" "$@" >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.rc"
    date +%s >"$logs/$name.end"
  ) &
  pids[$name]=$!
}

# finish_part NAME: waits for the part, prints its output and records how
# it went; true when it passed.
finish_part() {
  local name=$1
  wait "${pids[$name]}"
  local rc seconds
  rc=$(cat "$logs/$name.rc")
  seconds=$(($(cat "$logs/$name.end") - $(cat "$logs/$name.start")))
  echo "=== $name"
  cat "$logs/$name.log"
  if ((rc == 0)); then
    results+=("$name: passed ($seconds s)")
  else
    results+=("$name: FAILED ($seconds s)")
    failed=1
  fi
  ((rc == 0))
}

not_run() {
  results+=("$1: FAILED (not run: $2)")
  failed=1
}

# CMake drops the other settings of a build directory whose compiler
# changes: a sanitizer build made with another compiler starts afresh.
if [[ -f build-asan/CMakeCache.txt ]] &&
  ! grep -q -E '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?clang\+\+$' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
sanitizerSettings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DQUORLINK_SANITIZE=ON -DQUORLINK_BENCH=OFF -DQUORLINK_WERROR=ON)
fuzzPart="fuzzing (${fuzzSeconds} s a target)"

# The normal build first and alone: it installs what is missing.
start_part "normal build" 0 scripts/setup.sh build -DQUORLINK_WERROR=ON
finish_part "normal build" && normalBuilt=1 || normalBuilt=0
((normalBuilt)) && start_part "normal tests" 0 ctest --test-dir build --output-on-failure -j "$testJobs"
start_part "sanitizer build" 5 scripts/setup.sh build-asan "${sanitizerSettings[@]}"
start_part "clang-tidy" 15 scripts/tidy.sh build

if finish_part "sanitizer build"; then
  start_part "sanitizer tests" 0 ctest --test-dir build-asan --output-on-failure -j "$testJobs"
  sanitizerBuilt=1
else
  sanitizerBuilt=0
fi
((fuzzSeconds > 0)) && start_part "$fuzzPart" 0 scripts/fuzz.sh "$fuzzSeconds"

if ((normalBuilt)); then finish_part "normal tests"; else not_run "normal tests" "the build failed"; fi
if ((sanitizerBuilt)); then
  finish_part "sanitizer tests"
else
  not_run "sanitizer tests" "the build failed"
fi
finish_part "clang-tidy"
((fuzzSeconds > 0)) && finish_part "$fuzzPart"

echo "=== results"
printf '%s\n' "${results[@]}"
echo "whole run: $(($(date +%s) - started)) s on $(nproc) CPUs"
exit "$failed"
