#!/usr/bin/env bash
# Peak memory of both sides for a batch of many one-byte files: "quorlink
# sz" sends them (one quoted wildcard, matched by the program itself) to
# "quorlink rz" over an unthrottled line simulator, each side under
# /usr/bin/time. Prints the files, the seconds, both exit codes, each
# side's peak resident memory, the receiver's per file beyond a batch of
# one, and the receiver's summary line.
#
#   scripts/many_files.sh [BUILD_DIR] [FILES]
#
# BUILD_DIR defaults to build; FILES to 100000. QUORLINK and LINESIM name
# other binaries (an older build, to compare). MANY_KEEP=1 keeps the
# temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-100000}
quorlink=$(realpath "${QUORLINK:-$build/bin/quorlink}")
linesim=$(realpath "${LINESIM:-$build/bin/linesim}")

work=$(mktemp -d /tmp/quorlink-many-XXXXXX)
line_pid=
cleanup() {
  [[ -n $line_pid ]] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  if [[ -n ${MANY_KEEP:-} ]]; then echo "kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# run NAME FILES: one batch of FILES one-byte files; sets peak_rz (KB).
run() {
  local dir=$work/$1 n=$2 i t0 t1 rz_pid rz_rc=0 sz_rc=0
  mkdir -p "$dir/src" "$dir/dst"
  # Names the length of a camera's, longer than a string holds without
  # memory of its own.
  local name
  for ((i = 0; i < n; i++)); do
    printf -v name "IMG_20240517_%06d.jpg" "$i"
    printf x >"$dir/src/$name"
  done
  : >"$dir/line.out"
  "$linesim" >"$dir/line.out" 2>/dev/null &
  line_pid=$!
  local a= b=
  for ((i = 0; i < 200; i++)); do
    a=$(awk '$1 == "A" {print $2}' "$dir/line.out")
    b=$(awk '$1 == "B" {print $2}' "$dir/line.out")
    [[ -n $a && -n $b ]] && break
    sleep 0.05
  done
  [[ -n $a && -n $b ]] || { echo "linesim did not start" >&2; exit 1; }
  (cd "$dir/dst" && exec /usr/bin/time -f '%M' -o "$dir/rz.time" \
    "$quorlink" rz "-P$b" -S2000000000 </dev/null >/dev/null 2>"$dir/rz.log") &
  rz_pid=$!
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$dir/sz.time" \
    "$quorlink" sz "-P$a" -S2000000000 "$dir/src/*" </dev/null >/dev/null 2>"$dir/sz.log" ||
    sz_rc=$?
  wait "$rz_pid" || rz_rc=$?
  t1=$(date +%s%N)
  kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  line_pid=
  peak_rz=$(tail -1 "$dir/rz.time")
  local arrived
  arrived=$(find "$dir/dst" -type f | wc -l)
  printf '%8d files, %6.1f s, sz exit %d, rz exit %d, %d arrived; peak sz %6d KB, rz %6d KB\n' \
    "$n" "$(((t1 - t0) / 1000000))e-3" "$sz_rc" "$rz_rc" "$arrived" "$(tail -1 "$dir/sz.time")" \
    "$peak_rz"
  echo "    rz: $(tail -1 "$dir/rz.log")"
}

echo "Machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
run one 1
base=$peak_rz
run many "$count"
echo "receiver: $(((peak_rz - base) * 1024 / count)) bytes a file beyond a batch of one"
