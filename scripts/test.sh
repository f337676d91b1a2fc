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
# processes), so the parts overlap: the two builds side by side, then each
# build's tests, with clang-tidy beside them at a lower priority and the
# fuzz targets side by side once both builds are done. Every part runs
# even when another failed (a build's tests only when it passed); each
# one's output is printed when it ends, the end tells how each went and in
# how many seconds, and the exit code is 1 when any of them failed.
# Usage: scripts/test.sh [fuzz seconds per target, default 20; 0 skips them]
set -uo pipefail
cd "$(dirname "$0")/.."
fuzzSeconds=${1:-20}
# The suite is written to run fifteen tests at a time on a loaded machine;
# they wait far more than they compute, so fewer CPUs need not mean fewer.
testJobs=$(nproc)
((testJobs >= 15)) || testJobs=15

logs=$(mktemp -d /tmp/quorlink-test-XXXXXX)
declare -A pids=()
# Each part runs in a process group of its own, so that an interrupt stops
# the whole of every part.
set -m
stop_parts() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
}
# (bash's notes on the jobs it stopped would only repeat their commands)
trap 'echo "test: interrupted"; exec 2>/dev/null; stop_parts; exit 130' INT TERM
trap 'rm -rf "$logs"' EXIT
started=$(date +%s)
results=()
failed=0

# start_part NAME NICENESS WAITS NEEDS COMMAND...: runs a part in the
# background once the parts in WAITS and NEEDS have ended (lists of names
# split by "|"), and only if those in NEEDS passed. Its output, exit code
# and times go to files of its own.
start_part() {
  local name=$1 niceness=$2 waits=$3 needs=$4
  shift 4
  (
    IFS='|' read -r -a before <<<"$waits|$needs"
    for part in "${before[@]}"; do
      [[ -z $part ]] || while [[ ! -e $logs/$part.rc ]]; do sleep 0.2; done
    done
    IFS='|' read -r -a required <<<"$needs"
    for part in "${required[@]}"; do
      if [[ $(cat "$logs/$part.rc") != 0 ]]; then
        echo "not run: $part failed" >"$logs/$name.notrun"
        echo 1 >"$logs/$name.rc"
        exit
      fi
    done
    date +%s >"$logs/$name.start"
    nice -n "$niceness" "$@" >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.rc.new"
    date +%s >"$logs/$name.end"
    mv "$logs/$name.rc.new" "$logs/$name.rc"
  ) &
  pids[$name]=$!
}

# finish_part NAME: waits for the part, prints its output and records how
# it went.
finish_part() {
  local name=$1
  wait "${pids[$name]}"
  if [[ -e $logs/$name.notrun ]]; then
    echo "=== $name"
    cat "$logs/$name.notrun"
    results+=("$name: FAILED ($(cat "$logs/$name.notrun"))")
    failed=1
    return
  fi
  local seconds=$(($(cat "$logs/$name.end") - $(cat "$logs/$name.start")))
  echo "=== $name"
  cat "$logs/$name.log"
  if [[ $(cat "$logs/$name.rc") == 0 ]]; then
    results+=("$name: passed ($seconds s)")
  else
    results+=("$name: FAILED ($seconds s)")
    failed=1
  fi
}

# CMake drops the other settings of a build directory whose compiler
# changes: a sanitizer build made with another compiler starts afresh.
if [[ -f build-asan/CMakeCache.txt ]] &&
  ! grep -q -E '^CMAKE_CXX_COMPILER:[A-Z]+=(.*/)?clang\+\+$' build-asan/CMakeCache.txt; then
  rm -rf build-asan
fi
sanitizerSettings=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
  -DQUORLINK_SANITIZE=ON -DQUORLINK_BENCH=OFF -DQUORLINK_WERROR=ON)
builds="normal build|sanitizer build"
fuzzPart="fuzzing (${fuzzSeconds} s a target)"
parts=("normal build" "sanitizer build" "normal tests" "sanitizer tests" "clang-tidy")
((fuzzSeconds > 0)) && parts+=("$fuzzPart")

# What is missing is installed once, before the builds start side by side.
scripts/setup.sh --packages
start_part "normal build" 0 "" "" scripts/setup.sh build -DQUORLINK_WERROR=ON
start_part "sanitizer build" 0 "" "" scripts/setup.sh build-asan "${sanitizerSettings[@]}"
start_part "normal tests" 0 "" "normal build" \
  ctest --test-dir build --output-on-failure -j "$testJobs"
start_part "sanitizer tests" 0 "" "sanitizer build" \
  ctest --test-dir build-asan --output-on-failure -j "$testJobs"
# clang-tidy reads the normal build's compile commands, beside the tests.
start_part "clang-tidy" 15 "normal build" "" scripts/tidy.sh build
# Each fuzz target has its seconds; they are worth more with the CPUs
# that the builds no longer need.
((fuzzSeconds > 0)) && start_part "$fuzzPart" 0 "$builds" "" scripts/fuzz.sh "$fuzzSeconds"

for part in "${parts[@]}"; do finish_part "$part"; done

echo "=== results"
printf '%s\n' "${results[@]}"
echo "whole run: $(($(date +%s) - started)) s on $(nproc) CPUs"
exit "$failed"
