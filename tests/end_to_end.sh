#!/usr/bin/env bash
# Transfers between two real quorlink processes over the line simulator.
#
#   tests/end_to_end.sh CASE QUORLINK LINESIM
#
# CASE is one of: batch, noisy, resume, checked-resume, rates,
# skip-existing, escape, stalled-terminal, nothing, results, large (3 GiB;
# not in the default run).
# Each case prints what it moved and how long it took, and exits non-zero
# with a reason when anything is wrong. E2E_KEEP=1 keeps the files and the
# logs of both sides.
set -uo pipefail
# Received files take the sender's permission bits under the umask:
# check_received expects them under this one.
umask 022

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")

work=$(mktemp -d /tmp/quorlink-e2e-XXXXXX)
src=$work/src
dst=$work/dst
mkdir -p "$src" "$dst"
pids=()
line_faults=()
tmux_session=

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  [[ -n $tmux_session ]] && term kill-server 2>/dev/null
  if [[ -n ${E2E_KEEP:-} ]]; then
    echo "files and logs kept in $work"
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL ($case_name): $*" >&2
  for log in "$work"/*.log; do
    [[ -f $log ]] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 25 "$log" >&2
  done
  exit 1
}

now_ms() { date +%s%3N; }

# A terminal of our own: a tmux server on a private socket.
term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }

# start_line ARGS...: starts linesim, sets line_a and line_b to its two
# pseudo-terminals and line_pid to its process.
start_line() {
  local out=$work/linesim.out
  # Emptied here, before the start: a second line of the case must never
  # read the first one's devices (whose numbers another test may have
  # taken since) while its own linesim has not yet opened the file.
  : >"$out"
  "$linesim" --counts "$@" >"$out" 2>"$work/linesim.log" &
  line_pid=$!
  pids+=("$line_pid")
  local i
  for ((i = 0; i < 600; i++)); do
    line_a=$(awk '$1 == "A" {print $2}' "$out")
    line_b=$(awk '$1 == "B" {print $2}' "$out")
    [[ -n $line_a && -n $line_b ]] && return 0
    sleep 0.05
  done
  fail "linesim printed no devices"
}

# line_count DIRECTION FIELD: a figure of the last line's counts (A>B, B>A).
line_count() {
  sed -n "s/^$1 .*$2=\([0-9]*\).*/\1/p" "$work/linesim.log" | tail -1
}

# start_receiver SWITCHES...: quorlink rz in dst, headless, in the background.
start_receiver() {
  (cd "$dst" && exec "$quorlink" rz "-P$line_b" "$@" </dev/null >"$work/rz.out" 2>"$work/rz.log") &
  rz_pid=$!
  pids+=("$rz_pid")
}

# run_sender SWITCHES_AND_PATTERNS...: quorlink sz, headless; sets sz_rc.
run_sender() {
  "$quorlink" sz "-P$line_a" "$@" </dev/null >"$work/sz.out" 2>"$work/sz.log"
  sz_rc=$?
}

# wait_for PID SECONDS: the exit code of the process, or fails after the time.
wait_for() {
  local pid=$1 limit=$2 i
  for ((i = 0; i < limit * 20; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.05
  done
  fail "process $pid still running after $limit s"
}

# The name a file gets on the receiving side: the same as on the sending side.
received_name() { echo "$1"; }

# check_received FILE...: every file arrived byte for byte with its time
# stamp to the second and its permission bits under the umask (never
# set-user-id, set-group-id or sticky).
check_received() {
  local f name got want mode want_mode
  for f in "$@"; do
    name=$(received_name "$(basename "$f")")
    [[ -f $dst/$name ]] || fail "$name did not arrive"
    cmp -s "$f" "$dst/$name" || fail "$name differs from $(basename "$f")"
    want=$(stat -c %Y "$f")
    got=$(stat -c %Y "$dst/$name")
    [[ $got == "$want" ]] || fail "$name stamped $got, expected $want"
    printf -v want_mode '%o' $((0$(stat -c %a "$f") & 0777 & ~0$(umask)))
    mode=$(stat -c %a "$dst/$name")
    [[ $mode == "$want_mode" ]] || fail "$name has mode $mode, expected $want_mode"
    printf '  %-14s %8d bytes  identical, time stamp %s, mode %s\n' "$name" "$(stat -c %s "$f")" \
      "$(date -d "@$got" '+%F %T')" "$mode"
  done
}

# seeded_bytes COUNT SEED: the same bytes on every run, so that a line
# with seeded faults behaves the same way every time.
seeded_bytes() {
  local count=$1 i k octal text
  RANDOM=$2
  for ((i = 0; i < count; i += 512)); do
    text=
    for ((k = i; k < count && k < i + 512; k++)); do
      printf -v octal '\\%03o' $((RANDOM & 255))
      text+=$octal
    done
    printf '%b' "$text"
  done
}

# make_batch SIZE: files of different kinds and sizes, with odd and even
# times and modes 644, 755, 600 and 4755; SIZE is that of the largest.
make_batch() {
  # Text with CR LF line ends, every kind of byte that needs an escape, an
  # empty file, the subpacket size and twice it, and random data.
  printf 'Line one\r\nLine two\r\n\x18\x11\x13\x10\r@\r\x7f\xff\r\n' >"$src/text.txt"
  for ((i = 0; i < 40; i++)); do cat "$src/text.txt"; done >"$src/crlf.txt"
  : >"$src/empty.dat"
  seeded_bytes 1024 1 >"$src/k1024.bin"
  seeded_bytes 2048 2 >"$src/k2048.bin"
  seeded_bytes "$1" 3 >"$src/random.bin"
  for ((b = 0; b < 256; b++)); do printf "\\x$(printf %02x $b)"; done >"$src/bytes.bin"
  touch -d '2021-06-01 12:00:01' "$src/text.txt" "$src/k1024.bin"
  touch -d '1999-12-31 23:59:58' "$src/empty.dat" "$src/bytes.bin"
  touch -d '2024-02-29 08:15:33' "$src/crlf.txt" "$src/k2048.bin" "$src/random.bin"
  chmod 755 "$src/crlf.txt"
  chmod 600 "$src/k1024.bin"
  chmod 4755 "$src/bytes.bin"
}

# transfer SPEED "RECEIVER SWITCHES" SENDER_ARGS...: one run of both sides
# over a fresh line at the speed (extra linesim options in the array
# line_faults);
# sets sz_rc, rz_rc and elapsed (milliseconds).
transfer() {
  local speed=$1 rz_switches=$2 t0 t1
  shift 2
  start_line --speed "$speed" "${line_faults[@]}"
  # shellcheck disable=SC2086
  start_receiver "-S$speed" $rz_switches
  t0=$(now_ms)
  run_sender "-S$speed" "$@"
  rz_rc=0
  wait_for "$rz_pid" 60 || rz_rc=$?
  t1=$(now_ms)
  elapsed=$((t1 - t0))
  kill "$line_pid" 2>/dev/null
  wait "$line_pid" 2>/dev/null
}

expect_rc() {  # NAME GOT WANT
  [[ $2 == "$3" ]] || fail "$1 exit code $2, expected $3"
}

# tests/faults.sh sources this file for the helpers above and runs its own cases.
[[ ${BASH_SOURCE[0]} != "$0" ]] && return 0

case $case_name in
  batch)
    make_batch 40000
    transfer 115200 "" "$src/*"
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    echo "batch at 115200 bps: $(ls "$src" | wc -l) files, $(du -cb "$src"/* | tail -1 | cut -f1) bytes in $elapsed ms"
    check_received "$src"/*
    ;;

  noisy)
    # Fewer files than the batch: each file information takes a second here.
    make_batch 3000
    rm "$src/k1024.bin" "$src/k2048.bin" "$src/bytes.bin" "$src/text.txt"
    line_faults=(--bit-errors 3e-5 --drop 2e-4 --seed 8)
    transfer 9600 "" "$src/*"
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    echo "batch at 9600 bps through noise: $(du -cb "$src"/* | tail -1 | cut -f1) bytes in $elapsed ms"
    for dir in 'A>B' 'B>A'; do
      echo "  line $dir: $(line_count "$dir" bits) bits flipped, $(line_count "$dir" dropped) bytes dropped"
    done
    (($(line_count 'A>B' bits) + $(line_count 'A>B' dropped) > 0)) || fail "the line made no faults"
    check_received "$src"/*
    ;;

  resume)
    head -c 60000 /dev/urandom >"$src/big.bin"
    touch -d '2020-01-02 03:04:06' "$src/big.bin"
    start_line --speed 38400
    start_receiver -S38400
    "$quorlink" sz "-P$line_a" -S38400 "$src/big.bin" </dev/null >"$work/sz.out" 2>"$work/sz1.log" &
    sz_pid=$!
    pids+=("$sz_pid")
    # Kill the receiver once part of the file is on disk.
    for ((i = 0; i < 1200; i++)); do
      size=$(stat -c %s "$dst/big.bin" 2>/dev/null || echo 0)
      ((size > 15000)) && break
      sleep 0.05
    done
    ((size > 15000)) || fail "big.bin did not grow past 15000 bytes (has $size)"
    kill -KILL "$rz_pid"
    wait "$rz_pid" 2>/dev/null
    first_rc=0; wait_for "$sz_pid" 30 || first_rc=$?
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    partial=$(stat -c %s "$dst/big.bin")
    ((partial > 0 && partial < 60000)) || fail "partial file has $partial bytes"
    expect_rc "interrupted sz" "$first_rc" 1
    echo "receiver killed with $partial of 60000 bytes on disk; sender exit code $first_rc"
    cmp -s -n "$partial" "$src/big.bin" "$dst/big.bin" || fail "the partial file is not a prefix"
    transfer 38400 -EA "$src/big.bin"
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    # The second run moved only the rest: fewer bytes than the whole file.
    sent=$(line_count 'A>B' delivered)
    ((sent < 60000)) || fail "the resumed run put $sent bytes on the line"
    echo "resumed with -EA: $sent bytes on the line for the remaining $((60000 - partial)) in $elapsed ms"
    check_received "$src/big.bin"
    ;;

  checked-resume)
    # -EA over two local files: one the beginning of the offered file (it
    # is resumed), one that is not ("old\n": it stays as it is and the
    # offered file arrives whole as numbers.txt.1). The line's logs show
    # the ZCRC request and its answer.
    seq 1 2000 >"$src/numbers.txt"
    seeded_bytes 30000 5 >"$src/part.bin"
    touch -d '2024-02-29 08:15:33' "$src/numbers.txt" "$src/part.bin"
    printf 'old\n' >"$dst/numbers.txt"
    touch -d '2010-10-10 10:10:10' "$dst/numbers.txt"
    head -c 12000 "$src/part.bin" >"$dst/part.bin"
    line_faults=(--log-ab "$work/ab.bin" --log-ba "$work/ba.bin")
    transfer 115200 -EA "$src/numbers.txt" "$src/part.bin"
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    [[ $(cat "$dst/numbers.txt") == old ]] || fail "the local numbers.txt was changed"
    [[ $(stat -c %Y "$dst/numbers.txt") == $(date -d '2010-10-10 10:10:10' +%s) ]] ||
      fail "the local numbers.txt was restamped"
    cmp -s "$src/numbers.txt" "$dst/numbers.txt.1" || fail "numbers.txt.1 is not the offered file"
    cmp -s "$src/part.bin" "$dst/part.bin" || fail "part.bin differs after the resume"
    for line in "numbers.txt: local part differs: received as numbers.txt.1, 8,893 bytes" \
                "part.bin: resumed from 12,000, 30,000 bytes"; do
      grep -qxF "quorlink: $line" "$work/rz.log" || fail "the receiver did not say: $line"
    done
    echo "-EA: numbers.txt kept as it was, the offered one arrived as numbers.txt.1; part.bin resumed:"
    grep -F -e ': local part' -e ': resumed' "$work/rz.log" | sed 's/^/  /'
    python3 - "$work/ba.bin" "$work/ab.bin" <<'PY' || fail "no ZCRC exchange on the line"
import sys
requests, answers = (open(path, "rb").read() for path in sys.argv[1:3])
found = 0
for name, data, start in (("request", requests, b"**\x18B0d"), ("answer", answers, b"*\x18C\x0d")):
    at = data.find(start)
    while at >= 0:
        found += 1
        length = 21 if name == "request" else 12
        print(f"  ZCRC {name}: {data[at:at + length].hex(' ')}")
        at = data.find(start, at + 1)
sys.exit(0 if found == 4 else 1)
PY
    ;;

  rates)
    # A resumed file at 57600 bit/s: the sender's window (80x25) and the
    # receiver's progress line (60x20, no window) in terminals of their own;
    # neither may read above the line's 5760 characters a second.
    head -c 100000 /dev/urandom >"$src/big.bin"
    head -c 30000 "$src/big.bin" >"$dst/$(received_name big.bin)"
    start_line --speed 57600
    tmux_session=quorlink-e2e-$$
    term new-session -d -s receiver -x 60 -y 20 \
      "cd '$dst' && '$quorlink' rz '-P$line_b' -S57600 -EA; echo \$? >'$work/rz.rc'; sleep 60"
    term new-session -d -s sender -x 80 -y 25 \
      "'$quorlink' sz '-P$line_a' -S57600 '$src/big.bin'; echo \$? >'$work/sz.rc'; sleep 60"
    : >"$work/efficiency.txt"
    : >"$work/progress.txt"
    for ((i = 0; i < 600; i++)); do
      [[ -s $work/sz.rc && -s $work/rz.rc ]] && break
      term capture-pane -p -t sender >"$work/window.txt"
      grep -o 'Average CPS: *[0-9]*\|Efficiency: *[0-9]*%' "$work/window.txt" |
        tr -s ' ' | paste -sd ' ' >>"$work/efficiency.txt"
      term capture-pane -p -t receiver >"$work/receiver.txt"
      # One progress line at most, the last line with text.
      lines=$(grep -c '[0-9] bytes  [0-9]*%' "$work/receiver.txt")
      ((lines <= 1)) || fail "$lines progress lines on the receiver's terminal"
      grep '[0-9] bytes  [0-9]*%' "$work/receiver.txt" >>"$work/progress.txt"
      sleep 0.1
    done
    [[ -s $work/sz.rc && -s $work/rz.rc ]] || fail "the transfer did not end within 60 s"
    expect_rc sz "$(cat "$work/sz.rc")" 0
    expect_rc rz "$(cat "$work/rz.rc")" 0
    check_received "$src/big.bin"
    # tmux may not have read the receiver's last lines when its exit code is there.
    for ((i = 0; i < 100; i++)); do
      term capture-pane -p -t receiver >"$work/receiver.txt"
      grep -q '^quorlink: 1 file received, ' "$work/receiver.txt" && break
      sleep 0.1
    done
    grep -q '[0-9] bytes  [0-9]*%' "$work/receiver.txt" && fail "the progress line was left on the terminal"
    grep -q '^quorlink: big.bin: resumed from 30,000, 100,000 bytes' "$work/receiver.txt" ||
      fail "the receiver's result line is not on its terminal"
    grep -q '^quorlink: 1 file received, 70,000 bytes in ' "$work/receiver.txt" ||
      fail "the receiver's summary is not on its terminal"
    highest=$(grep -o '[0-9]*%' "$work/efficiency.txt" | tr -d % | sort -n | tail -1)
    [[ -n $highest ]] || fail "the window never showed an efficiency"
    ((highest <= 101)) || fail "the window showed an efficiency of $highest%"
    fastest=$(grep -o '[0-9]* CPS' "$work/progress.txt" | cut -d' ' -f1 | sort -n | tail -1)
    [[ -n $fastest ]] || fail "the receiver never showed a progress line with a rate"
    ((fastest <= 5760 * 101 / 100)) || fail "the receiver's progress line showed $fastest CPS"
    echo "resumed at 30000 of 100000 bytes, 57600 bit/s: the window's highest efficiency $highest%,"
    echo "  the receiver's fastest rate $fastest CPS; last window figures: $(grep . "$work/efficiency.txt" | tail -1)"
    echo "  a progress line: $(tail -1 "$work/progress.txt")"
    ;;

  skip-existing)
    make_batch 3000
    printf 'kept as it was\n' >"$dst/crlf.txt"
    touch -d '2010-10-10 10:10:10' "$dst/crlf.txt"
    before=$(stat -c %Y "$dst/crlf.txt")
    transfer 115200 -ES "$src/*"
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    [[ $(cat "$dst/crlf.txt") == 'kept as it was' ]] || fail "the existing file was changed"
    [[ $(stat -c %Y "$dst/crlf.txt") == "$before" ]] || fail "the existing file was restamped"
    echo "-ES: crlf.txt kept as it was; the others:"
    others=()
    for f in "$src"/*; do [[ $f == */crlf.txt ]] || others+=("$f"); done
    check_received "${others[@]}"
    ;;

  escape)
    head -c 100000 /dev/urandom >"$src/long.bin"
    start_line --speed 9600
    start_receiver -S9600
    tmux_session=quorlink-e2e-$$
    term new-session -d -s sender -x 80 -y 25 \
      "'$quorlink' sz '-P$line_a' -S9600 '$src/long.bin'; echo \$? >'$work/sz.rc'; sleep 30"
    # Wait until data flows, then press ESC in the sender's window.
    for ((i = 0; i < 600; i++)); do
      size=$(stat -c %s "$dst/long.bin" 2>/dev/null || echo 0)
      ((size > 2000)) && break
      sleep 0.05
    done
    ((size > 2000)) || fail "the transfer did not start"
    term capture-pane -p -t sender >"$work/window.txt"
    t0=$(now_ms)
    term send-keys -t sender Escape
    # Prompt even on a loaded machine: the rest of the file would take
    # a hundred seconds at 9600 bit/s.
    for ((i = 0; i < 300; i++)); do
      [[ -s $work/sz.rc ]] && break
      sleep 0.05
    done
    t1=$(now_ms)
    [[ -s $work/sz.rc ]] || fail "the sender did not stop within 15 s of ESC"
    rz_rc=0; wait_for "$rz_pid" 15 || rz_rc=$?
    t2=$(now_ms)
    expect_rc sz "$(cat "$work/sz.rc")" 1
    expect_rc rz "$rz_rc" 1
    grep -q 'ZMODEM' "$work/window.txt" || fail "no status window in the terminal"
    # Once the window is gone the terminal shows the account of the run;
    # tmux may not have read the last of it when the exit code is there.
    summary="quorlink: cancelled by the user after 0 of 1 file, [0-9,]* bytes in [0-9][0-9]:[0-5][0-9]:[0-5][0-9].*"
    for ((i = 0; i < 100; i++)); do
      term capture-pane -p -t sender >"$work/after.txt"
      grep -qx "$summary" "$work/after.txt" && break
      sleep 0.1
    done
    grep -qxF "quorlink: long.bin: failed (cancelled)" "$work/after.txt" ||
      fail "no result line after the window: $(cat "$work/after.txt")"
    grep -qx "$summary" "$work/after.txt" || fail "no summary after the window: $(cat "$work/after.txt")"
    grep -qx "quorlink: cancelled by the other side after 0 of 1 file, .*" "$work/rz.log" ||
      fail "the receiver did not say the sender cancelled"
    echo "ESC after $size bytes: sender ended in $((t1 - t0)) ms, receiver in $((t2 - t0)) ms, both with exit code 1"
    ;;

  results)
    # Paths that give nothing to send, among good ones: each gets its
    # result line and the sender's exit code is 1; the receiver got what
    # was sent and ends with 0.
    printf 'good\n' >"$src/good.txt"
    printf 'also good\n' >"$src/good2.txt"
    mkdir "$src/adir"
    mkfifo "$src/fifo"   # opening it would wait for a writer: never opened
    printf 'secret\n' >"$src/secret.txt"
    chmod 000 "$src/secret.txt"
    # Root reads a file of mode 000 all the same: the sender then runs
    # without the capabilities that bypass the permission bits.
    sender=()
    if ((EUID == 0)); then
      sender=(setpriv --bounding-set -dac_override,-dac_read_search --)
    fi
    start_line --speed 115200
    start_receiver -S115200
    "${sender[@]}" "$quorlink" sz "-P$line_a" -S115200 "$src/good.txt" "$src/missing.txt" \
      "$src/adir" "$src/fifo" "$src/secret.txt" "$src/*.none" "$src/good2.txt" \
      </dev/null >"$work/sz.out" 2>"$work/sz.log"
    sz_rc=$?
    rz_rc=0; wait_for "$rz_pid" 30 || rz_rc=$?
    expect_rc sz "$sz_rc" 1
    expect_rc rz "$rz_rc" 0
    for line in "$src/missing.txt: failed (No such file or directory)" \
                "$src/adir: skipped (a directory)" \
                "$src/fifo: skipped (not a regular file)" \
                "$src/*.none: failed (matches no file)" \
                "secret.txt: failed (cannot be read: Permission denied)" \
                "good.txt: sent, 5 bytes" "good2.txt: sent, 10 bytes"; do
      grep -qxF "quorlink: $line" "$work/sz.log" || fail "the sender did not say: $line"
    done
    last=$(tail -1 "$work/sz.log")
    [[ $last == "quorlink: 2 files sent, 1 skipped (a directory), 1 skipped (not a regular file), 3 failed, 15 bytes in "* ]] ||
      fail "the sender's last line: $last"
    grep -qxF "quorlink: $(received_name good.txt): received, 5 bytes" "$work/rz.log" ||
      fail "the receiver gave no result line for good.txt"
    [[ $(tail -1 "$work/rz.log") == "quorlink: 2 files received, 15 bytes in "* ]] ||
      fail "the receiver's last line: $(tail -1 "$work/rz.log")"
    check_received "$src/good.txt" "$src/good2.txt"
    [[ -e $dst/$(received_name secret.txt) ]] && fail "the unreadable file arrived"
    echo "sender's results:"
    grep -F -e ': sent' -e ': failed' -e ': skipped' -e ' files ' "$work/sz.log" | sed 's/^/  /'
    ;;

  large)
    if [[ -z ${QUORLINK_LARGE:-} ]]; then
      echo "skipped: 3 GiB across the line; run with QUORLINK_LARGE=1"
      exit 77
    fi
    # 3 GiB, sparse, with marks where a signed 32-bit position would go
    # wrong: sent and received unthrottled, compared, deleted.
    truncate -s 3G "$src/sparse.bin"
    for offset in 0 $(((1 << 31) - 3)) $(((3 << 30) - 5)); do
      printf 'MARK' | dd of="$src/sparse.bin" bs=1 seek="$offset" conv=notrunc status=none
    done
    # The simulator unpaced, and the program's own pacing of its output
    # out of the way: a nominal 2,000,000,000 bits per second.
    start_line
    start_receiver -S2000000000
    t0=$(now_ms)
    run_sender -S2000000000 "$src/sparse.bin"
    rz_rc=0; wait_for "$rz_pid" 600 || rz_rc=$?
    elapsed=$(($(now_ms) - t0))
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    expect_rc sz "$sz_rc" 0
    expect_rc rz "$rz_rc" 0
    name=$(received_name sparse.bin)
    cmp "$src/sparse.bin" "$dst/$name" || fail "$name differs"
    grep -qxF "quorlink: $name: received, 3,221,225,472 bytes" "$work/rz.log" ||
      fail "the receiver gave no result line for $name"
    echo "3 GiB sent and received unthrottled in $elapsed ms: identical"
    tail -1 "$work/rz.log" | sed 's/^/  /'
    rm -f "$src/sparse.bin" "$dst/$name"
    ;;

  stalled-terminal)
    # The receiver's terminal takes no output at all (a stalled ssh session,
    # a terminal emulator that hangs): the transfer must still complete;
    # once the terminal reads again it gets the rest and the program ends.
    make_batch 40000
    start_line
    python3 - "$quorlink" "$line_a" "$line_b" "$dst" "$work" "$src" >"$work/stall.out" 2>"$work/stall.log" <<'PY'
import fcntl, glob, os, pty, select, struct, subprocess, sys, termios, time
quorlink, line_a, line_b, dst, work, src = sys.argv[1:7]
master, slave = pty.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
pid = os.fork()
if pid == 0:
    os.setsid()
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.chdir(dst)
    os.execve(quorlink, [quorlink, "rz", "-P" + line_b, "-S115200"],
              dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor"))
os.close(slave)
sent = sorted(glob.glob(src + "/*"))
def all_arrived():
    for path in sent:
        got = os.path.join(dst, os.path.basename(path))
        if not os.path.exists(got) or os.path.getsize(got) != os.path.getsize(path):
            return False
    return True
log = open(os.path.join(work, "sz.log"), "w")
sz = subprocess.Popen([quorlink, "sz", "-P" + line_a, "-S115200"] + sent,
                      stdin=subprocess.DEVNULL, stdout=log, stderr=log)
# Until the batch is over: the sender has ended, or every file is in (the
# receiver, done, then waits for its terminal to take the rest, and a
# loaded machine's slow sender exit must not use up that wait).
deadline = time.monotonic() + 60
while sz.poll() is None and not all_arrived() and time.monotonic() < deadline:
    time.sleep(0.05)
# Only now does anybody read the receiver's terminal.
out = b""
deadline = time.monotonic() + 20
rz = None
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.05)
    if ready:
        try:
            out += os.read(master, 65536)
        except OSError:
            pass
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        rz = os.waitstatus_to_exitcode(status)
        break
try:
    print("sz", sz.wait(timeout=max(deadline - time.monotonic(), 1)))
except subprocess.TimeoutExpired:
    print("sz still running after 60 s")
print("rz", "running" if rz is None else rz)
print("terminal", len(out), "bytes")
print("left", "yes" if out.rfind(b"\x1b[?1049l") > out.rfind(b"\x1b[?1049h") >= 0 else "no")
print("window", "yes" if b"Ostrevane ZMODEM" in out else "no")
if rz is None:
    os.kill(pid, 9)
PY
    [[ -s $work/stall.out ]] || fail "the terminal driver failed: $(cat "$work/stall.log")"
    sed 's/^/  /' "$work/stall.out"
    grep -qx 'sz 0' "$work/stall.out" || fail "the sender did not finish while the receiver's terminal read nothing"
    grep -qx 'rz 0' "$work/stall.out" || fail "the receiver did not end with exit code 0 once its terminal read"
    grep -qx 'window yes' "$work/stall.out" || fail "the terminal never got the window"
    grep -qx 'left yes' "$work/stall.out" || fail "the terminal was not handed back at the end"
    check_received "$src"/*
    ;;

  nothing)
    # The sender finds nothing to send before it opens its line: it says
    # so and ends, and the receiver waiting on the far side sees no byte.
    start_line --speed 115200
    start_receiver -S115200
    t0=$(now_ms)
    run_sender -S115200 "$src/*.none"
    elapsed=$(($(now_ms) - t0))
    expect_rc sz "$sz_rc" 1
    grep -qxF "quorlink: $src/*.none: failed (matches no file)" "$work/sz.log" ||
      fail "the sender did not say that the pattern matches nothing"
    [[ $(tail -1 "$work/sz.log") == "quorlink: no file to send" ]] ||
      fail "the sender's last line: $(tail -1 "$work/sz.log")"
    kill -0 "$rz_pid" 2>/dev/null || fail "the receiver ended: it was sent something"
    kill "$rz_pid"
    wait "$rz_pid" 2>/dev/null
    kill "$line_pid"
    wait "$line_pid" 2>/dev/null
    sent=$(line_count 'A>B' delivered)
    [[ $sent == 0 ]] || fail "$sent bytes went to the receiver"
    [[ -z $(ls "$dst") ]] || fail "files appeared: $(ls "$dst")"
    echo "nothing matched: the sender ended with exit code 1 in $elapsed ms, 0 bytes on the line"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
