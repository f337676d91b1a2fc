#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over every source of the
# project in the build's compile_commands.json, several files at a time,
# and prints each finding once (a header's finding comes from every file
# that includes it). The exit code is 1 when there is a finding or a file
# clang-tidy cannot check, 2 when it cannot start.
#
#   scripts/tidy.sh [BUILD_DIR]     (default build)
#
# The build directory only needs to be configured: a missing one is
# configured here. TIDY_JOBS sets how many files are checked at a time
# (default: the number of CPUs).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd -P)
build=${1:-build}
jobs=${TIDY_JOBS:-$(nproc)}

command -v clang-tidy >/dev/null || { echo "tidy: clang-tidy is not installed" >&2; exit 2; }
if [[ ! -f $build/compile_commands.json ]]; then
  cmake -S . -B "$build" -G Ninja >/dev/null
fi

# The project's own sources, the tests first: they take longest, and
# starting them early keeps the end of the run from waiting on one of them.
mapfile -t sources < <(
  sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
    grep -E "^$repo/(driver|serial|zmodem|files|display|platform|tools|bench|tests)/" |
    sort -u | awk '{ print (/_test\.cc$/ ? 0 : 1), $0 }' | sort -k1,1n -s | cut -d' ' -f2-)
((${#sources[@]})) || { echo "tidy: no project sources in $build/compile_commands.json" >&2; exit 2; }

out=$(mktemp -d /tmp/quorlink-tidy-XXXXXX)
trap 'rm -rf "$out"' EXIT

# Each file's findings go to a file of their own, so that parallel runs do
# not interleave; a file whose check failed leaves a .failed mark.
export build out
printf '%s\n' "${sources[@]}" | xargs -d '\n' -P "$jobs" -I{} bash -c '
  name=$(printf %s "$1" | tr / _)
  clang-tidy -p "$build" --quiet "$1" >"$out/$name.txt" 2>"$out/$name.err" ||
    printf "%s\n" "$1" >"$out/$name.failed"
' _ {}

# A finding is its "file:line:col: warning|error:" line and the lines below
# it up to the next finding; notes stay with the finding they explain.
finding='^[^ ].*:[0-9]+:[0-9]+: (warning|error): '
cat "$out"/*.txt | awk -v finding="$finding" -v count="$out/count" '
  function flush() {
    if (block != "" && !(block in seen)) { seen[block] = 1; printf "%s", block; n++ }
    block = ""
  }
  $0 ~ finding { flush() }
  $0 ~ finding || block != "" { block = block $0 "\n" }
  END { flush(); print n + 0 >count }'
findings=$(cat "$out/count")
# A file that failed without a finding (a compiler error, a crash): what it said.
broken=0
for mark in "$out"/*.failed; do
  [[ -e $mark ]] || continue
  base=${mark%.failed}
  grep -q -E "$finding" "$base.txt" && continue
  echo "tidy: clang-tidy failed on $(cat "$mark"):"
  cat "$base.txt" "$base.err" | grep -v -E '^[0-9]+ .*(generated|treated as errors)\.$' | sed 's/^/  /'
  broken=$((broken + 1))
done
summary="tidy: ${#sources[@]} files checked, $findings findings"
((broken == 0)) || summary+=", clang-tidy failed on $broken"
echo "$summary"
((findings == 0 && broken == 0))
