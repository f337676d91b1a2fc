#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, then runs each one for a bounded
# time. Usage: scripts/fuzz.sh [seconds per target, default 60]
# The targets run side by side, as many at a time as there are CPUs, each
# for the whole time given; each one's output goes to
# build-fuzz/logs/<target>.log and its summary is printed when it ends.
# Crashing inputs land in build-fuzz/findings/, the growing corpus in
# build-fuzz/corpus/<target>/. A <target>.dict file anywhere in the source
# tree is used as the target's dictionary. Every target runs; the exit code
# is 1 when any of them found something, and the end names the findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

# One line per fuzz target.
targets=(
  frame_receiver_fuzz
  incoming_file_fuzz
  session_start_detector_fuzz
)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DQUORLINK_FUZZ=ON -DQUORLINK_SANITIZE=ON -DQUORLINK_BENCH=OFF -DQUORLINK_WERROR=ON >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

mkdir -p build-fuzz/findings build-fuzz/logs
stamp=build-fuzz/findings/.started
touch "$stamp"

# run TARGET: fuzzes it for the time given; its log holds what it said.
run() {
  local target=$1 corpus=build-fuzz/corpus/$1 dict
  mkdir -p "$corpus"
  dict=$(find . -path './build*' -prune -o -name "$target.dict" -print | head -n 1)
  build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$target"- ${dict:+-dict="$dict"} \
    >build-fuzz/logs/"$target".log 2>&1
}

# report TARGET STATUS: the summary of a clean run, the whole account (less
# the progress lines) of one that found something.
report() {
  local target=$1 status=$2 log=build-fuzz/logs/$1.log
  echo "== $target for $seconds s"
  if ((status == 0)); then
    grep -E '^(#[0-9]+[[:space:]]+DONE|Done [0-9]+ runs|stat::)' "$log" || true
  else
    grep -v -E '^(#[0-9]+[[:space:]]|[[:space:]]+NEW_FUNC)' "$log" || true
  fi
}

slots=$(nproc)
((slots < ${#targets[@]})) || slots=${#targets[@]}
declare -A running=()  # pid -> target
found=()
finish_one() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status"
  ((status == 0)) || found+=("${running[$pid]}")
  unset "running[$pid]"
}
for target in "${targets[@]}"; do
  ((${#running[@]} < slots)) || finish_one
  run "$target" &
  running[$!]=$target
done
while ((${#running[@]})); do finish_one; done

if ((${#found[@]})); then
  for target in "${found[@]}"; do
    echo "fuzz: $target found something; the input is in:"
    find build-fuzz/findings -name "$target-*" -newer "$stamp" -printf '  %p\n'
  done
  exit 1
fi
echo "fuzz: nothing found"
