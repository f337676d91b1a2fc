#!/usr/bin/env bash
# Measures whole transfers between two quorlink processes over the line
# simulator and prints every figure:
#
#   1. unthrottled: a plain copy of the bytes over the same kind of line
#      next to "sz" to "rz" of a random and a text file (MB/s, ratio, CPU
#      seconds per MB and peak memory of each side);
#   2. line efficiency at 115200 and 9600 bps, next to the best the framing
#      allows for the bytes that crossed the line;
#   3. the time each file of a batch of small files costs beyond its data;
#   4. 9600 bps with bit errors and dropped bytes: efficiency, identical
#      files, and the subpacket lengths the sender chose.
#
#   scripts/bench.sh [BUILD_DIR] [SECTIONS]
#
# BUILD_DIR defaults to build (configured and built by scripts/setup.sh);
# SECTIONS is a list of section numbers, such as "2 4" (default: all).
# BENCH_BIG_MB sets the size of the unthrottled files (default 256).
# The data is made in a temporary directory and deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sections=${2:-1 2 3 4}
big_mb=${BENCH_BIG_MB:-256}

scripts/setup.sh "$build" >/dev/null
quorlink=$(realpath "$build/bin/quorlink")
linesim=$(realpath "$build/bin/linesim")
lengths_tool=$(realpath "$build/bin/subpacket_lengths")

work=$(mktemp -d /tmp/quorlink-bench-XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# The speed the programs are given on an unthrottled line: high enough that
# their own pacing of the output never holds them back.
unthrottled=2000000000

echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(uname -sr)"

# start_line DIR ARGS...: linesim with its counts and the sender's bytes
# logged in DIR; sets line_a, line_b and line_pid.
start_line() {
  local dir=$1 i
  shift
  "$linesim" --counts --log-ab "$dir/ab.log" "$@" >"$dir/line.out" 2>"$dir/line.err" &
  line_pid=$!
  pids+=("$line_pid")
  for ((i = 0; i < 100; i++)); do
    line_a=$(awk '$1 == "A" {print $2}' "$dir/line.out")
    line_b=$(awk '$1 == "B" {print $2}' "$dir/line.out")
    [[ -n $line_a && -n $line_b ]] && return 0
    sleep 0.05
  done
  echo "bench: linesim did not start" >&2
  exit 1
}

stop_line() {
  kill "$line_pid" 2>/dev/null || true
  wait "$line_pid" 2>/dev/null || true
}

# line_count DIR DIRECTION FIELD: one of linesim's counts (A>B or B>A).
line_count() {
  sed -n "s/^$2 .*$3=\([0-9]*\).*/\1/p" "$1/line.err" | tail -1
}

# transfer DIR SPEED "LINESIM OPTIONS" FILES...: one sz to rz run over a fresh
# line. DIR gets src/ (the files), dst/, both sides' /usr/bin/time figures
# (elapsed, user, system seconds and peak KB) and result: elapsed_ms,
# sz_rc, rz_rc, identical (yes or the first file that differs).
transfer() {
  local dir=$1 speed=$2 line_options=$3 rz_pid t0 t1 sz_rc=0 rz_rc=0 f same=yes
  shift 3
  mkdir -p "$dir/dst"
  # shellcheck disable=SC2086
  start_line "$dir" $line_options
  (cd "$dir/dst" && exec /usr/bin/time -f '%e %U %S %M' -o "$dir/rz.time" \
    "$quorlink" rz "-P$line_b" "-S$speed" </dev/null >/dev/null 2>"$dir/rz.log") &
  rz_pid=$!
  t0=$(now_ns)
  /usr/bin/time -f '%e %U %S %M' -o "$dir/sz.time" \
    "$quorlink" sz "-P$line_a" "-S$speed" "$@" </dev/null >/dev/null 2>"$dir/sz.log" || sz_rc=$?
  t1=$(now_ns)
  wait "$rz_pid" || rz_rc=$?
  stop_line
  for f in "$@"; do
    f=$(basename "$f")
    cmp -s "$dir/src/$f" "$dir/dst/$f" || { same=$f; break; }
  done
  printf 'elapsed_ms=%d sz_rc=%d rz_rc=%d identical=%s\n' $(((t1 - t0) / 1000000)) \
    "$sz_rc" "$rz_rc" "$same" >"$dir/result"
}

# result DIR KEY: a value of transfer's result line.
result() { sed -n "s/.*\b$2=\([^ ]*\).*/\1/p" "$1/result"; }

# time_field DIR SIDE N: field N of a side's /usr/bin/time line.
time_field() { awk -v n="$3" '{print $n}' "$1/$2.time"; }

file_bytes() { du -cb "$@" | tail -1 | cut -f1; }

# text_file PATH BYTES: printable lines with CR LF ends.
# (the generators stop on the pipe's end, which is not a failure here)
text_file() { (set +o pipefail; base64 -w 76 /dev/urandom | sed 's/$/\r/' | head -c "$2" >"$1"); }

random_file() { head -c "$2" /dev/urandom >"$1"; }

check_ok() {  # DIR LABEL
  local ok="sz $(result "$1" sz_rc), rz $(result "$1" rz_rc), identical: $(result "$1" identical)"
  [[ $(result "$1" identical) == yes && $(result "$1" sz_rc) == 0 && $(result "$1" rz_rc) == 0 ]] ||
    ok="$ok  <-- FAILED"
  echo "$ok"
}

# efficiency DIR SPEED: "achieved% bound%" for the files in DIR/src.
efficiency() {
  local bytes wire ms
  bytes=$(file_bytes "$1"/src/*)
  wire=$(line_count "$1" 'A>B' delivered)
  ms=$(result "$1" elapsed_ms)
  awk -v b="$bytes" -v w="$wire" -v ms="$ms" -v bps="$2" \
    'BEGIN { printf "%.2f%% %.2f%%", 100 * b * 10 / (ms / 1000 * bps), 100 * b / w }'
}

section1() {
  local kind dir size=$((big_mb * 1024 * 1024)) t0 t1 copy_ms copy_rate rate
  echo
  echo "== 1. Unthrottled: linesim without a speed limit, ${big_mb} MiB files"
  echo "   (programs given -S$unthrottled so that their own output pacing does not hold them back)"
  printf '   %-6s %10s %10s %8s %12s %12s %10s %10s  %s\n' file 'copy MB/s' 'sz>rz MB/s' ratio \
    'sz CPU s/MB' 'rz CPU s/MB' 'sz peak' 'rz peak' result
  for kind in random text; do
    dir=$work/b1-$kind
    mkdir -p "$dir/src"
    "${kind}_file" "$dir/src/big.dat" "$size"
    # The yardstick: the same bytes written to one end and read from the other.
    mkdir -p "$dir/copy"
    start_line "$dir/copy"
    t0=$(now_ns)
    head -c "$size" <"$line_b" >"$dir/copy/out" &
    local reader=$!
    cat "$dir/src/big.dat" >"$line_a"
    wait "$reader"
    t1=$(now_ns)
    stop_line
    cmp -s "$dir/src/big.dat" "$dir/copy/out" || echo "   (the plain copy arrived damaged)"
    rm -f "$dir/copy/out" "$dir/copy/ab.log"
    copy_ms=$(((t1 - t0) / 1000000))

    transfer "$dir" "$unthrottled" "" "$dir/src/big.dat"
    rm -f "$dir/ab.log" "$dir/dst/big.dat"
    awk -v size="$size" -v cms="$copy_ms" -v tms="$(result "$dir" elapsed_ms)" \
      -v su="$(time_field "$dir" sz 2)" -v ss="$(time_field "$dir" sz 3)" \
      -v ru="$(time_field "$dir" rz 2)" -v rs="$(time_field "$dir" rz 3)" \
      -v sm="$(time_field "$dir" sz 4)" -v rm="$(time_field "$dir" rz 4)" \
      -v kind="$kind" -v res="$(check_ok "$dir")" 'BEGIN {
        mb = size / 1e6; copy = mb / (cms / 1000); tr = mb / (tms / 1000)
        printf "   %-6s %10.1f %10.1f %8.2f %12.4f %12.4f %7.1f MB %7.1f MB  %s\n",
          kind, copy, tr, tr / copy, (su + ss) / mb, (ru + rs) / mb, sm / 1024, rm / 1024, res }'
    rm -f "$dir/src/big.dat"
  done
}

section2() {
  local speed kind dir size
  echo
  echo "== 2. Line efficiency through linesim: file bytes x 10 / (elapsed x bps), whole run of sz"
  for speed in 115200 9600; do
    size=$((speed == 115200 ? 1500000 : 200000))
    for kind in text random; do
      dir=$work/b2-$speed-$kind
      mkdir -p "$dir/src"
      "${kind}_file" "$dir/src/$kind.dat" "$size"
      transfer "$dir" "$speed" "--speed $speed" "$dir/src/$kind.dat" &
      pids+=($!)
    done
  done
  wait "${pids[@]:${#pids[@]}-4}" 2>/dev/null || true
  printf '   %-7s %-7s %9s %9s %9s %10s %10s  %s\n' bps file bytes elapsed achieved bound 'bound-ach' result
  for speed in 115200 9600; do
    for kind in text random; do
      dir=$work/b2-$speed-$kind
      read -r achieved bound <<<"$(efficiency "$dir" "$speed")"
      printf '   %-7s %-7s %9d %8.1fs %9s %10s %9.2fpp  %s\n' "$speed" "$kind" \
        "$(file_bytes "$dir"/src/*)" "$(awk -v ms="$(result "$dir" elapsed_ms)" 'BEGIN{print ms/1000}')" \
        "$achieved" "$bound" "$(awk -v a="${achieved%\%}" -v b="${bound%\%}" 'BEGIN{print b-a}')" \
        "$(check_ok "$dir")"
    done
  done
}

section3() {
  local dir=$work/b3 i speed=115200 files=100 size=1000
  echo
  echo "== 3. Per-file cost: $files files of $size bytes at $speed bps"
  mkdir -p "$dir/src"
  for ((i = 0; i < files; i++)); do random_file "$dir/src/f$i.dat" "$size"; done
  transfer "$dir" "$speed" "--speed $speed" "$dir"/src/*
  awk -v n="$files" -v bytes="$(file_bytes "$dir"/src/*)" -v ms="$(result "$dir" elapsed_ms)" \
    -v bps="$speed" -v ab="$(line_count "$dir" 'A>B' delivered)" \
    -v ba="$(line_count "$dir" 'B>A' delivered)" -v res="$(check_ok "$dir")" 'BEGIN {
      data = bytes * 10 / bps
      printf "   %d files, %d bytes in %.2f s; their data alone takes %.2f s at the line speed\n",
        n, bytes, ms / 1000, data
      printf "   beyond its data each file costs %.1f ms, %.0f bytes sender to receiver and %.0f back\n",
        (ms / 1000 - data) * 1000 / n, (ab - bytes) / n, ba / n
      printf "   %s\n", res }'
}

section4() {
  local name dir options speed=9600
  local -A cases=(
    [clean]=""
    [bits-1e-6]="--bit-errors 1e-6"
    [bits-1e-5]="--bit-errors 1e-5"
    [bits-1e-4]="--bit-errors 1e-4"
    [drop-2e-4]="--drop 2e-4"
  )
  local order=(clean bits-1e-6 bits-1e-5 bits-1e-4 drop-2e-4)
  echo
  echo "== 4. Noise at $speed bps, both directions (linesim --seed 4): 100000 random + 50000 text bytes"
  for name in "${order[@]}"; do
    dir=$work/b4-$name
    mkdir -p "$dir/src"
    random_file "$dir/src/noise.bin" 100000
    text_file "$dir/src/noise.txt" 50000
    transfer "$dir" "$speed" "--speed $speed --seed 4 ${cases[$name]}" "$dir"/src/* &
    pids+=($!)
  done
  wait "${pids[@]:${#pids[@]}-${#order[@]}}" 2>/dev/null || true
  printf '   %-10s %9s %9s %8s %8s  %s\n' line achieved bound flipped dropped result
  for name in "${order[@]}"; do
    dir=$work/b4-$name
    read -r achieved bound <<<"$(efficiency "$dir" "$speed")"
    printf '   %-10s %9s %9s %8d %8d  %s\n' "$name" "$achieved" "$bound" \
      "$(($(line_count "$dir" 'A>B' bits) + $(line_count "$dir" 'B>A' bits)))" \
      "$(($(line_count "$dir" 'A>B' dropped) + $(line_count "$dir" 'B>A' dropped)))" \
      "$(check_ok "$dir")"
  done
  echo "   Subpacket lengths the sender used (decoded from the line by bin/subpacket_lengths):"
  for name in "${order[@]}"; do
    echo "   -- $name"
    "$lengths_tool" "$work/b4-$name/ab.log" | fold -s -w 100 | sed 's/^/      /'
  done
}

for s in $sections; do "section$s"; done
