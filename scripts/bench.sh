#!/usr/bin/env bash
# Measures whole transfers between two quorlink processes over the line
# simulator and prints every figure as min/median/max over BENCH_RUNS runs
# (a noisy machine moves single runs by tens of percent; the median of
# paired runs reproduces):
#
#   1. unthrottled: a plain copy of the bytes over the same kind of line,
#      then "sz" to "rz" of the same file, in turn, BENCH_RUNS times, for a
#      random and a text file: MB/s, the ratio of each pair, CPU seconds per
#      MB and peak memory of each side;
#   2. line efficiency at 115200 and 9600 bps, next to the best the framing
#      allows for the bytes that crossed the line (1.5 MB and 300 KB at
#      115200, BENCH_SLOW_BYTES at 9600);
#   3. per-file cost: the time each file of a batch of 1,000-byte files costs
#      beyond its data at 115200 bps, with the bytes each way per file and
#      the time no byte of the file's own was on the line;
#   4. 9600 bps with bit errors and dropped bytes: efficiency, identical
#      files, and the subpacket lengths the sender chose (first seed);
#   5. a tiny file end to end on an unthrottled line (ms);
#   6. start-up: how long after launch "quorlink rz" with a terminal on its
#      standard output puts its first byte on the line, with a terminal that
#      reads its output and with one that reads nothing;
#   7. (only when asked for) the sweep the output sizes were chosen from:
#      block and queue limit on fast lines (section 1's pairs through
#      linesim, and TCP on the loopback), and at 9600 bps with bit errors,
#      with a build that takes the sizes from the environment.
#
#   scripts/bench.sh [BUILD_DIR] [SECTIONS]
#
# BUILD_DIR defaults to build (configured and built by scripts/setup.sh);
# SECTIONS is a list of section numbers, such as "2 4" (default: 1 to 6).
# BENCH_RUNS: runs per figure (default 5). BENCH_BIG_MB: size of the
# unthrottled files (default 64). BENCH_SLOW_BYTES: file size at 9600 bps
# in section 2 (default 200000; 1500000 takes 26 minutes). BENCH_KEEP=1
# keeps the runs' files (logs, linesim's counts) in the temporary directory.
# The sweep (section 7): BENCH_SWEEP_FAST and BENCH_SWEEP_SERIAL, its
# "block/queue limit" cases in bytes (set and empty: that part is left
# out); BENCH_SWEEP_MB, the unthrottled file size (default 32);
# BENCH_SWEEP_NOISE, section 4's lines for the serial part (default "clean
# bits-1e-5"); BENCH_SWEEP_SPEEDS, its speeds (default 9600);
# BENCH_SWEEP_BYTES, its bytes (default 150000, section 4's);
# BENCH_SWEEP_BUILD, its build directory (default BUILD_DIR-sweep).
# Paced runs (sections 2, 3 and 4) run side by side, since the line speed
# and not the CPU sets their time; unthrottled runs go one at a time.
# The data is made in a temporary directory and deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sections=${2:-1 2 3 4 5 6}
runs=${BENCH_RUNS:-5}
big_mb=${BENCH_BIG_MB:-64}
slow_bytes=${BENCH_SLOW_BYTES:-200000}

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
  if [[ -n ${BENCH_KEEP:-} ]]; then echo "bench: the runs are kept in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# The speed the programs are given on an unthrottled line: high enough that
# their own pacing of the output never holds them back.
unthrottled=2000000000

echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg); $runs runs per figure"

# spread FORMAT: min/median/max of the numbers on standard input.
spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "-"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf f "/" f "/" f "\n", v[1], m, v[NR] }'
}

# start_line DIR ARGS...: linesim with its counts and the sender's bytes
# logged in DIR; sets line_a, line_b and line_pid.
start_line() {
  local dir=$1 i
  shift
  "$linesim" --counts --log-ab "$dir/ab.log" "$@" >"$dir/line.out" 2>"$dir/line.err" &
  line_pid=$!
  pids+=("$line_pid")
  for ((i = 0; i < 200; i++)); do
    line_a=$(awk '$1 == "A" {print $2}' "$dir/line.out" 2>/dev/null || true)
    line_b=$(awk '$1 == "B" {print $2}' "$dir/line.out" 2>/dev/null || true)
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

# received DIR NAME: the received copy of NAME, as named or upper-cased
# (older builds store 8.3 names in upper case).
received() {
  if [[ -e $1/dst/$2 ]]; then echo "$1/dst/$2"; else echo "$1/dst/${2^^}"; fi
}

# transfer DIR SPEED "LINESIM OPTIONS" FILES...: one sz to rz run over a fresh
# line. DIR gets dst/, both sides' /usr/bin/time figures (elapsed, user,
# system seconds and peak KB) and result: elapsed_ms, sz_rc, rz_rc,
# identical (yes or the first file that differs).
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
    cmp -s "$f" "$(received "$dir" "$(basename "$f")")" || { same=$(basename "$f"); break; }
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

ok_run() {  # DIR: true when both sides succeeded and the files are identical
  [[ $(result "$1" identical) == yes && $(result "$1" sz_rc) == 0 && $(result "$1" rz_rc) == 0 ]]
}

# outcome DIR...: how many of the runs were good.
outcome() {
  local d good=0
  for d in "$@"; do ok_run "$d" && good=$((good + 1)); done
  if ((good == $#)); then echo "all $# identical, exit 0"; else echo "$good of $# good  <-- FAILED"; fi
}

# efficiency DIR SPEED FILES...: "achieved bound" in percent.
efficiency() {
  local dir=$1 speed=$2 bytes wire ms
  shift 2
  bytes=$(file_bytes "$@")
  wire=$(line_count "$dir" 'A>B' delivered)
  ms=$(result "$dir" elapsed_ms)
  awk -v b="$bytes" -v w="$wire" -v ms="$ms" -v bps="$speed" \
    'BEGIN { printf "%.3f %.3f\n", 100 * b * 10 / (ms / 1000 * bps), 100 * b / w }'
}

# each DIRS COMMAND: COMMAND DIR's output for every DIR, one per line.
each() {
  local -n dirs=$1
  local d
  shift
  for d in "${dirs[@]}"; do "$@" "$d"; done
}

# unthrottled_pair DIR FILE: a plain copy of FILE over a fresh unthrottled
# line, then sz>rz of it; DIR/figures gets copy MB/s, sz>rz MB/s, their
# ratio, each side's CPU seconds per MB and each side's peak MB.
unthrottled_pair() {
  local dir=$1 file=$2 size t0 t1 copy_ms reader
  size=$(file_bytes "$file")
  mkdir -p "$dir/copy"
  # The yardstick: the same bytes written to one end and read from the other.
  start_line "$dir/copy"
  t0=$(now_ns)
  head -c "$size" <"$line_b" >"$dir/copy/out" &
  reader=$!
  cat "$file" >"$line_a"
  wait "$reader"
  t1=$(now_ns)
  stop_line
  cmp -s "$file" "$dir/copy/out" || echo "   (the plain copy arrived damaged)"
  rm -f "$dir/copy/out" "$dir/copy/ab.log"
  copy_ms=$(((t1 - t0) / 1000000))
  transfer "$dir" "$unthrottled" "" "$file"
  rm -f "$dir/ab.log" "$(received "$dir" "$(basename "$file")")"
  awk -v size="$size" -v cms="$copy_ms" -v tms="$(result "$dir" elapsed_ms)" \
    -v su="$(time_field "$dir" sz 2)" -v ss="$(time_field "$dir" sz 3)" \
    -v ru="$(time_field "$dir" rz 2)" -v rs="$(time_field "$dir" rz 3)" \
    -v sm="$(time_field "$dir" sz 4)" -v rm="$(time_field "$dir" rz 4)" 'BEGIN {
      mb = size / 1e6; copy = mb / (cms / 1000); tr = mb / (tms / 1000)
      printf "%.1f %.1f %.3f %.4f %.4f %.1f %.1f\n", copy, tr, tr / copy,
        (su + ss) / mb, (ru + rs) / mb, sm / 1024, rm / 1024 }' >"$dir/figures"
}

# figure_spread FORMAT N DIRS...: min/median/max of field N of DIR/figures.
figure_spread() {
  local format=$1 n=$2 dir
  shift 2
  for dir in "$@"; do awk -v n="$n" '{print $n}' "$dir/figures"; done | spread "$format"
}

section1() {
  local kind dir size=$((big_mb * 1024 * 1024)) run
  echo
  echo "== 1. Unthrottled: linesim without a speed limit, ${big_mb} MiB files, plain copy then"
  echo "   sz>rz, in turn, $runs times (programs given -S$unthrottled so that their own"
  echo "   output pacing does not hold them back); figures are min/median/max"
  for kind in random text; do
    mkdir -p "$work/b1-$kind"
    "${kind}_file" "$work/b1-$kind/big.dat" "$size"
    local dirs=()
    for ((run = 0; run < runs; run++)); do
      dir=$work/b1-$kind/$run
      unthrottled_pair "$dir" "$work/b1-$kind/big.dat"
      dirs+=("$dir")
    done
    rm -f "$work/b1-$kind/big.dat"
    local n names=("copy MB/s" "sz>rz MB/s" "sz>rz / copy" "sz CPU s/MB" "rz CPU s/MB" \
      "sz peak MB" "rz peak MB") formats=(%.1f %.1f %.2f %.4f %.4f %.1f %.1f)
    echo "   -- $kind: $(outcome "${dirs[@]}")"
    for n in 0 1 2 3 4 5 6; do
      printf '      %-14s %s\n' "${names[n]}" "$(figure_spread "${formats[n]}" $((n + 1)) "${dirs[@]}")"
    done
  done
}

# mixed_file DIR BYTES: two files in DIR, two thirds random, one third text.
mixed_file() {
  random_file "$1/noise.bin" $(($2 * 2 / 3))
  text_file "$1/noise.txt" $(($2 - $2 * 2 / 3))
}

# paced_runs DIR SPEED BYTES KIND "LINESIM OPTIONS": BENCH_RUNS transfers of
# the files in DIR/src (made by KIND_file) side by side, in DIR/0, DIR/1, ...;
# @SEED@ in the options becomes 4, 5, ...
paced_runs() {
  local dir=$1 speed=$2 bytes=$3 kind=$4 options=$5 run started=()
  mkdir -p "$dir/src"
  if [[ $kind == mixed ]]; then mixed_file "$dir/src" "$bytes"; else "${kind}_file" "$dir/src/$kind.dat" "$bytes"; fi
  for ((run = 0; run < runs; run++)); do
    # shellcheck disable=SC2086
    transfer "$dir/$run" "$speed" "${options//@SEED@/$((4 + run))}" "$dir"/src/* &
    started+=($!)
    pids+=($!)
  done
  wait "${started[@]}" 2>/dev/null || true
}

section2() {
  local speed kind dir bytes label jobs=() run
  local cases=("115200 1500000 text" "115200 1500000 random" "115200 300000 random"
    "9600 $slow_bytes text" "9600 $slow_bytes random")
  echo
  echo "== 2. Line efficiency through linesim: file bytes x 10 / (elapsed x bps), whole run of sz;"
  echo "   bound: file bytes / bytes that crossed the line; $runs runs side by side"
  for label in "${cases[@]}"; do
    read -r speed bytes kind <<<"$label"
    paced_runs "$work/b2-$speed-$bytes-$kind" "$speed" "$bytes" "$kind" "--speed $speed" &
    jobs+=($!)
  done
  wait "${jobs[@]}"
  printf '   %-7s %-7s %8s %-22s %-22s %-22s %s\n' bps file bytes 'achieved %' 'bound %' \
    'bound - achieved' result
  for label in "${cases[@]}"; do
    read -r speed bytes kind <<<"$label"
    dir=$work/b2-$speed-$bytes-$kind
    local dirs=()
    for ((run = 0; run < runs; run++)); do
      dirs+=("$dir/$run")
      efficiency "$dir/$run" "$speed" "$dir"/src/* >"$dir/$run/efficiency"
    done
    printf '   %-7s %-7s %8d %-22s %-22s %-22s %s\n' "$speed" "$kind" "$bytes" \
      "$(for d in "${dirs[@]}"; do awk '{print $1}' "$d/efficiency"; done | spread %.2f)" \
      "$(for d in "${dirs[@]}"; do awk '{print $2}' "$d/efficiency"; done | spread %.2f)" \
      "$(for d in "${dirs[@]}"; do awk '{print $2 - $1}' "$d/efficiency"; done | spread %.2f)" \
      "$(outcome "${dirs[@]}")"
  done
}

section3() {
  local dir=$work/b3 i run speed=115200 files=100 size=1000 started=() dirs=()
  echo
  echo "== 3. Per-file cost: $files files of $size bytes at $speed bps, $runs runs side by side"
  mkdir -p "$dir/src"
  for ((i = 0; i < files; i++)); do random_file "$dir/src/f$i.dat" "$size"; done
  local bytes
  bytes=$(file_bytes "$dir"/src/*)
  for ((run = 0; run < runs; run++)); do
    transfer "$dir/$run" "$speed" "--speed $speed" "$dir"/src/* &
    started+=($!)
    pids+=($!)
    dirs+=("$dir/$run")
  done
  wait "${started[@]}" 2>/dev/null || true
  for d in "${dirs[@]}"; do
    awk -v n="$files" -v bytes="$bytes" -v ms="$(result "$d" elapsed_ms)" -v bps="$speed" \
      -v ab="$(line_count "$d" 'A>B' delivered)" -v ba="$(line_count "$d" 'B>A' delivered)" 'BEGIN {
        data = bytes * 10 / bps
        # per file: cost beyond the data, bytes beyond the data each way, and the
        # time neither the sender nor the receiver had a byte on the line
        cost = (ms / 1000 - data) * 1000 / n
        extra_ab = (ab - bytes) / n; extra_ba = ba / n
        wait = cost - (extra_ab + extra_ba) * 10 / bps * 1000
        printf "%.2f %.1f %.1f %.2f %.2f\n", ms / 1000, cost, extra_ab, extra_ba, wait }' >"$d/figures"
  done
  local names=("whole run, s" "cost beyond its data, ms per file" \
    "bytes sender>receiver beyond the data, per file" "bytes receiver>sender, per file" \
    "waits (no byte of either side on the line), ms per file") formats=(%.2f %.1f %.0f %.0f %.1f) n
  printf '   data alone: %.2f s at the line speed (%.1f ms per file); %s\n' \
    "$(awk -v b="$bytes" -v bps="$speed" 'BEGIN{print b * 10 / bps}')" \
    "$(awk -v b="$bytes" -v bps="$speed" -v n="$files" 'BEGIN{print b * 10 / bps * 1000 / n}')" \
    "$(outcome "${dirs[@]}")"
  for n in 0 1 2 3 4; do
    printf '      %-58s %s\n' "${names[n]}" \
      "$(for d in "${dirs[@]}"; do awk -v n=$((n + 1)) '{print $n}' "$d/figures"; done |
        spread "${formats[n]}")"
  done
}

# The lines of section 4 (and of the sweep's serial part): linesim options.
declare -A noise_cases=(
  [clean]=""
  [bits-1e-6]="--bit-errors 1e-6"
  [bits-1e-5]="--bit-errors 1e-5"
  [bits-1e-4]="--bit-errors 1e-4"
  [drop-2e-4]="--drop 2e-4"
)
noise_order=(clean bits-1e-6 bits-1e-5 bits-1e-4 drop-2e-4)

section4() {
  local name dir speed=9600 jobs=() run
  local -n cases=noise_cases
  local order=("${noise_order[@]}")
  echo
  echo "== 4. Noise at $speed bps, both directions: 100000 random + 50000 text bytes (two files),"
  echo "   $runs runs side by side with linesim --seed 4, 5, ..."
  for name in "${order[@]}"; do
    paced_runs "$work/b4-$name" "$speed" 150000 mixed \
      "--speed $speed --seed @SEED@ ${cases[$name]}" &
    jobs+=($!)
  done
  wait "${jobs[@]}"
  printf '   %-10s %-22s %-22s %-10s %-10s %s\n' line 'achieved %' 'bound %' flipped dropped result
  for name in "${order[@]}"; do
    dir=$work/b4-$name
    local dirs=()
    for ((run = 0; run < runs; run++)); do
      dirs+=("$dir/$run")
      efficiency "$dir/$run" "$speed" "$dir"/src/* >"$dir/$run/efficiency"
    done
    printf '   %-10s %-22s %-22s %-10s %-10s %s\n' "$name" \
      "$(for d in "${dirs[@]}"; do awk '{print $1}' "$d/efficiency"; done | spread %.2f)" \
      "$(for d in "${dirs[@]}"; do awk '{print $2}' "$d/efficiency"; done | spread %.2f)" \
      "$(for d in "${dirs[@]}"; do
        echo $(($(line_count "$d" 'A>B' bits) + $(line_count "$d" 'B>A' bits))); done | spread %d)" \
      "$(for d in "${dirs[@]}"; do
        echo $(($(line_count "$d" 'A>B' dropped) + $(line_count "$d" 'B>A' dropped))); done | spread %d)" \
      "$(outcome "${dirs[@]}")"
  done
  echo "   Subpacket lengths the sender used (decoded from the line by bin/subpacket_lengths, seed 4):"
  for name in "${order[@]}"; do
    echo "   -- $name"
    "$lengths_tool" "$work/b4-$name/0/ab.log" | fold -s -w 100 | sed 's/^/      /'
  done
}

section5() {
  local dir=$work/b5 run dirs=()
  echo
  echo "== 5. A tiny file (100 bytes) end to end on an unthrottled line, sz's whole run, $runs runs"
  mkdir -p "$dir"
  random_file "$dir/tiny.dat" 100
  for ((run = 0; run < runs; run++)); do
    transfer "$dir/$run" "$unthrottled" "" "$dir/tiny.dat"
    dirs+=("$dir/$run")
  done
  printf '   elapsed ms: %s  %s\n' \
    "$(for d in "${dirs[@]}"; do result "$d" elapsed_ms; done | spread %d)" "$(outcome "${dirs[@]}")"
}

# first_byte DIR READS: ms from launching "quorlink rz" on a fresh
# pseudo-terminal of 80x25 (the user's terminal; READS says whether anyone
# reads what is drawn on it) to the first byte on the line; "none" when
# nothing came within 5 s.
first_byte() {
  local dir=$1 reads=$2
  mkdir -p "$dir"
  start_line "$dir"
  python3 - "$quorlink" "$line_a" "$line_b" "$reads" <<'PY'
import fcntl, os, pty, select, signal, struct, sys, termios, time, tty
quorlink, line_a, line_b, reads = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4] == "yes"
far = os.open(line_a, os.O_RDWR | os.O_NOCTTY)
tty.setraw(far)
master, slave = pty.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
env = dict(os.environ, TERM="xterm-256color")
start = time.monotonic()
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.chdir("/tmp")
    os.execve(quorlink, [quorlink, "rz", "-P" + line_b, "-S115200"], env)
os.close(slave)
found = None
while found is None and time.monotonic() - start < 5:
    watch = [far, master] if reads else [far]
    ready, _, _ = select.select(watch, [], [], 0.05)
    if master in ready:
        try:
            os.read(master, 65536)
        except OSError:
            pass
    if far in ready:
        found = (time.monotonic() - start) * 1000
os.kill(pid, signal.SIGTERM)
deadline = time.monotonic() + 2
while time.monotonic() < deadline:
    if reads:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                os.read(master, 65536)
            except OSError:
                pass
    if os.waitpid(pid, os.WNOHANG)[0]:
        break
else:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
print("none" if found is None else "%.1f" % found)
PY
  stop_line
}

section6() {
  local run reads label values
  echo
  echo "== 6. Start-up: ms from launching \"quorlink rz\" with a terminal (80x25) on stdout"
  echo "   to its first byte on the line, $runs runs"
  for reads in yes no; do
    label="terminal reads its output"
    [[ $reads == no ]] && label="terminal reads nothing"
    values=$(for ((run = 0; run < runs; run++)); do first_byte "$work/b6-$reads-$run" "$reads"; done)
    local none
    none=$(grep -c none <<<"$values" || true)
    printf '   %-28s %s%s\n' "$label:" "$(grep -v none <<<"$values" | spread %.1f)" \
      "$( ((none > 0)) && echo "  (no byte within 5 s in $none of $runs runs)")"
  done
}

# tcp_transfer DIR FILE: sz to rz of FILE over a TCP connection on the
# loopback (rz listens), no speed given: an unpaced line. DIR/figures gets
# MB/s and each side's CPU seconds per MB.
tcp_transfer() {
  local dir=$1 file=$2 port size rz_pid t0 t1 i hex
  size=$(file_bytes "$file")
  mkdir -p "$dir/dst"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$dir/dst" && exec /usr/bin/time -f '%e %U %S %M' -o "$dir/rz.time" \
    "$quorlink" rz "-Plisten:127.0.0.1:$port" </dev/null >/dev/null 2>"$dir/rz.log") &
  rz_pid=$!
  hex=$(printf ':%04X' "$port")
  for ((i = 0; i < 500; i++)); do
    grep -q "0100007F$hex 00000000:0000 0A" /proc/net/tcp && break
    sleep 0.01
  done
  t0=$(now_ns)
  /usr/bin/time -f '%e %U %S %M' -o "$dir/sz.time" \
    "$quorlink" sz "-Ptcp:127.0.0.1:$port" "$file" </dev/null >/dev/null 2>"$dir/sz.log" || true
  wait "$rz_pid" || true
  t1=$(now_ns)
  cmp -s "$file" "$(received "$dir" "$(basename "$file")")" || echo "   (the TCP transfer arrived damaged)"
  rm -f "$(received "$dir" "$(basename "$file")")"
  awk -v size="$size" -v tms="$(((t1 - t0) / 1000000))" \
    -v su="$(time_field "$dir" sz 2)" -v ss="$(time_field "$dir" sz 3)" \
    -v ru="$(time_field "$dir" rz 2)" -v rs="$(time_field "$dir" rz 3)" 'BEGIN {
      mb = size / 1e6
      printf "%.1f %.4f %.4f\n", mb / (tms / 1000), (su + ss) / mb, (ru + rs) / mb }' >"$dir/figures"
}

# The sweep's sizes: "block/queue limit" in bytes.
sweep_fast=${BENCH_SWEEP_FAST-1024/1024 2048/2048 2048/4096 4096/4096 4096/8192 8192/8192 8192/16384 16384/16384}
sweep_serial=${BENCH_SWEEP_SERIAL-512/512 1024/1024 1024/2048 2048/2048}
sweep_noise=${BENCH_SWEEP_NOISE:-clean bits-1e-5}
sweep_speeds=${BENCH_SWEEP_SPEEDS:-9600}
sweep_bytes=${BENCH_SWEEP_BYTES:-150000}
sweep_mb=${BENCH_SWEEP_MB:-32}

section7() {
  local sweep_build=${BENCH_SWEEP_BUILD:-$build-sweep} size=$((sweep_mb * 1024 * 1024))
  local kind run c n dir dirs cases sizes first
  echo
  echo "== 7. Sweep of the output sizes (block/queue limit, bytes), with a build of this tree"
  echo "   that takes them from the environment ($sweep_build); every round runs each case"
  echo "   once, starting at another case each round, $runs rounds; figures min/median/max"
  cmake -S . -B "$sweep_build" -G Ninja -DQUORLINK_OUTPUT_SIZES_FROM_ENVIRONMENT=ON \
    -DQUORLINK_TESTS=OFF >/dev/null
  cmake --build "$sweep_build" --target quorlink linesim >/dev/null
  local quorlink linesim
  quorlink=$(realpath "$sweep_build/bin/quorlink")
  linesim=$(realpath "$sweep_build/bin/linesim")
  read -r -a cases <<<"$sweep_fast"
  for kind in random text; do
    ((${#cases[@]} > 0)) || break
    mkdir -p "$work/b7-$kind"
    "${kind}_file" "$work/b7-$kind/big.dat" "$size"
    for ((run = 0; run < runs; run++)); do
      for ((n = 0; n < ${#cases[@]}; n++)); do
        c=${cases[(n + run) % ${#cases[@]}]}
        QUORLINK_FAST_OUTPUT_BLOCK=${c%/*} QUORLINK_FAST_QUEUE_LIMIT=${c#*/} \
          unthrottled_pair "$work/b7-$kind/pty-${c/\//-}/$run" "$work/b7-$kind/big.dat"
        QUORLINK_FAST_OUTPUT_BLOCK=${c%/*} \
          tcp_transfer "$work/b7-$kind/tcp-${c/\//-}/$run" "$work/b7-$kind/big.dat"
      done
    done
    rm -f "$work/b7-$kind/big.dat"
    echo "   -- $kind, ${sweep_mb} MiB: a pseudo-terminal at -S$unthrottled through linesim (paced,"
    echo "      the queue limit holds), and TCP on the loopback without a speed (unpaced: the block only)"
    printf '      %-12s %-18s %-20s %-20s %-16s %-20s %s\n' sizes 'pty sz>rz / copy' \
      'pty sz CPU s/MB' 'pty rz CPU s/MB' 'TCP MB/s' 'TCP sz CPU s/MB' 'TCP rz CPU s/MB'
    for c in "${cases[@]}"; do
      dirs=()
      for ((run = 0; run < runs; run++)); do dirs+=("$work/b7-$kind/pty-${c/\//-}/$run"); done
      sizes=()
      for ((run = 0; run < runs; run++)); do sizes+=("$work/b7-$kind/tcp-${c/\//-}/$run"); done
      printf '      %-12s %-18s %-20s %-20s %-16s %-20s %s\n' "$c" \
        "$(figure_spread %.2f 3 "${dirs[@]}")" "$(figure_spread %.4f 4 "${dirs[@]}")" \
        "$(figure_spread %.4f 5 "${dirs[@]}")" "$(figure_spread %.0f 1 "${sizes[@]}")" \
        "$(figure_spread %.4f 2 "${sizes[@]}")" "$(figure_spread %.4f 3 "${sizes[@]}")"
    done
  done
  # Serial speeds: section 4's lines and files, all runs side by side as
  # there.
  local noise speed jobs=()
  read -r -a cases <<<"$sweep_serial"
  for speed in $sweep_speeds; do
    for noise in $sweep_noise; do
      for c in "${cases[@]}"; do
        QUORLINK_SERIAL_OUTPUT_BLOCK=${c%/*} QUORLINK_SERIAL_QUEUE_LIMIT=${c#*/} \
          paced_runs "$work/b7-$speed-$noise-${c/\//-}" "$speed" "$sweep_bytes" mixed \
          "--speed $speed --seed @SEED@ ${noise_cases[$noise]}" &
        jobs+=($!)
      done
    done
  done
  ((${#jobs[@]} == 0)) || wait "${jobs[@]}"
  for speed in $sweep_speeds; do
    for noise in $sweep_noise; do
      ((${#cases[@]} > 0)) || break
      echo "   -- $speed bps, $noise both ways ($sweep_bytes bytes, two thirds random; section 4's seeds)"
      printf '      %-12s %-22s %-22s %-22s %s\n' sizes 'achieved %' 'bound %' 'bound - achieved' result
      for c in "${cases[@]}"; do
        dir=$work/b7-$speed-$noise-${c/\//-}
        dirs=()
        for ((run = 0; run < runs; run++)); do
          dirs+=("$dir/$run")
          efficiency "$dir/$run" "$speed" "$dir"/src/* >"$dir/$run/efficiency"
        done
        printf '      %-12s %-22s %-22s %-22s %s\n' "$c" \
          "$(for d in "${dirs[@]}"; do awk '{print $1}' "$d/efficiency"; done | spread %.2f)" \
          "$(for d in "${dirs[@]}"; do awk '{print $2}' "$d/efficiency"; done | spread %.2f)" \
          "$(for d in "${dirs[@]}"; do awk '{print $2 - $1}' "$d/efficiency"; done | spread %.2f)" \
          "$(outcome "${dirs[@]}")"
      done
    done
  done
}

for s in $sections; do "section$s"; done
