#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, then runs each one for a bounded
# time. Usage: scripts/fuzz.sh [seconds per target, default 60]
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

mkdir -p build-fuzz/findings
stamp=build-fuzz/findings/.started
touch "$stamp"
found=()
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  mkdir -p "$corpus"
  dict=$(find . -path './build*' -prune -o -name "$target.dict" -print | head -n 1)
  echo "== $target for ${seconds} s"
  build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build-fuzz/findings/"$target"- ${dict:+-dict="$dict"} || found+=("$target")
done

if ((${#found[@]})); then
  for target in "${found[@]}"; do
    echo "fuzz: $target found something; the input is in:"
    find build-fuzz/findings -name "$target-*" -newer "$stamp" -printf '  %p\n'
  done
  exit 1
fi
echo "fuzz: nothing found"
