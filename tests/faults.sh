#!/usr/bin/env bash
# Transfers between two real quorlink processes that go wrong on purpose:
# a side killed or stopped half-way, the line hung up, a full disk, a
# download directory that cannot be used, a sender that sends garbage.
#
#   tests/faults.sh CASE QUORLINK LINESIM
#
# CASE is one of: receiver-stopped, receiver-restarted, sender-killed,
# hangup, disk-full, download-dir, garbage. Each case prints what happened and how long each
# side took to stop, and exits non-zero with a reason when anything is
# wrong. The helpers (start_line, start_receiver, transfer, ...) are those
# of the end-to-end cases.
source "$(dirname "${BASH_SOURCE[0]}")/end_to_end.sh" "$@"

# wait_size FILE BYTES SECONDS: waits until FILE holds more than BYTES.
wait_size() {
  local i size=0
  for ((i = 0; i < $3 * 20; i++)); do
    size=$(stat -c %s "$1" 2>/dev/null || echo 0)
    ((size > $2)) && return 0
    sleep 0.05
  done
  fail "$(basename "$1") did not grow past $2 bytes (has $size)"
}

# expect_prefix ORIGINAL PARTIAL: PARTIAL is a proper, non-empty beginning of ORIGINAL.
expect_prefix() {
  local partial total
  partial=$(stat -c %s "$2" 2>/dev/null || echo 0)
  total=$(stat -c %s "$1")
  ((partial > 0 && partial < total)) || fail "$(basename "$2") has $partial of $total bytes"
  cmp -s -n "$partial" "$1" "$2" || fail "$(basename "$2") is not a beginning of the original"
}

# start_sender SWITCHES_AND_PATTERNS...: quorlink sz in the background; sets sz_pid.
start_sender() {
  "$quorlink" sz "-P$line_a" "$@" </dev/null >"$work/sz.out" 2>"$work/sz.log" &
  sz_pid=$!
  pids+=("$sz_pid")
}

# expect_log SIDE TEXT: the side said TEXT on standard error.
expect_log() {
  grep -qF -- "$2" "$work/$1.log" || fail "$1 did not say \"$2\""
}

# In a terminal of our own: run_in_term NAME COMMAND runs the command in a
# tmux window and records its exit code, and whether the terminal's modes
# were the same after it as before, in NAME.rc and NAME.tty.
run_in_term() {
  local name=$1 command=$2
  if [[ -z $tmux_session ]]; then
    tmux_session=quorlink-faults-$$
    term new-session -d -s idle -x 80 -y 25 "sleep 120"
  fi
  # The modes are written down before the exit code, which term_rc waits for.
  term new-window -d -t idle -n "$name" \
    "before=\$(stty -g); $command; rc=\$?;
     [ \"\$(stty -g)\" = \"\$before\" ] && echo same >'$work/$name.tty' || echo changed >'$work/$name.tty';
     echo \$rc >'$work/$name.rc'; sleep 60"
}

# term_rc NAME SECONDS: the exit code of the command in window NAME.
term_rc() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    [[ -s $work/$1.rc ]] && { cat "$work/$1.rc"; return 0; }
    sleep 0.05
  done
  fail "the program in window $1 still running after $2 s"
}

# expect_term_restored NAME: modes, screen and cursor as before the run.
# tmux may not yet have read the program's last output when the exit code
# is there: its screen state is asked for until it is back (10 s at most).
expect_term_restored() {
  [[ $(cat "$work/$1.tty") == same ]] || fail "$1 left the terminal's modes changed"
  local state deadline=$((SECONDS + 10))
  for (( ; ; )); do
    state=$(term display-message -p -t "idle:$1" '#{alternate_on} #{cursor_flag}')
    [[ $state == "0 1" ]] && return 0
    ((SECONDS < deadline)) || fail "$1 left the terminal with alternate screen, cursor = $state"
    sleep 0.1
  done
}

# The port as the receiver found it: its settings before and after, while
# linesim keeps the line (started with a long --grace).
port_settings() { stty -g -F "$line_b"; }

# expect_own_time PARTIAL ORIGINAL: a cut-off file keeps the time of its
# last write, in this run, and never takes the sender's time stamp.
expect_own_time() {
  local got sender
  got=$(stat -c %Y "$1")
  sender=$(stat -c %Y "$2")
  [[ $got != "$sender" ]] || fail "the cut-off $(basename "$1") carries the sender's time stamp"
  ((got >= case_started - 1)) || fail "the cut-off $(basename "$1") is dated $(date -d "@$got" '+%F %T')"
}
case_started=$(date +%s)

seconds_since() { awk -v a="$1" -v b="$(now_ms)" 'BEGIN { printf "%.2f s", (b - a) / 1000 }'; }

case $case_name in
  receiver-stopped)
    # Stopped like a user's Ctrl-C (SIGTERM): it cancels on the line itself.
    seeded_bytes 120000 11 >"$src/big.bin"
    touch -d '2022-05-06 07:08:10' "$src/big.bin"
    start_line --speed 115200
    start_receiver -S115200
    start_sender -S115200 "$src/big.bin"
    wait_size "$dst/big.bin" 40000 20
    t0=$(now_ms)
    kill -TERM "$rz_pid"
    rz_rc=0; wait_for "$rz_pid" 10 || rz_rc=$?
    rz_stop=$(seconds_since "$t0")
    sz_rc=0; wait_for "$sz_pid" 15 || sz_rc=$?
    sz_stop=$(seconds_since "$t0")
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    expect_rc "stopped rz" "$rz_rc" 1
    expect_rc "sz" "$sz_rc" 1
    expect_prefix "$src/big.bin" "$dst/big.bin"
    expect_own_time "$dst/big.bin" "$src/big.bin"
    partial=$(stat -c %s "$dst/big.bin")
    echo "receiver stopped with $partial of 120000 bytes on disk: it ended in $rz_stop, the sender in $sz_stop, both with exit code 1;" \
      "the partial file keeps its own time, $(date -r "$dst/big.bin" '+%F %T')"
    transfer 115200 -EA "$src/big.bin"
    expect_rc "resumed sz" "$sz_rc" 0
    expect_rc "resumed rz" "$rz_rc" 0
    echo "run again with -EA: completed in $elapsed ms"
    check_received "$src/big.bin"
    ;;

  receiver-restarted)
    # The receiver is killed mid-file and started again with -EA on the
    # same line (linesim keeps it up) while the sender goes on.
    seeded_bytes 300000 17 >"$src/big.bin"
    touch -d '2021-03-04 05:06:08' "$src/big.bin"
    start_line --speed 115200 --grace 20000
    start_receiver -S115200
    first_rz=$rz_pid
    start_sender -S115200 "$src/big.bin"
    wait_size "$dst/big.bin" 60000 30
    { kill -KILL "$first_rz"; wait "$first_rz"; } 2>/dev/null
    kept=$(stat -c %s "$dst/big.bin")
    sleep 0.3
    t0=$(now_ms)
    start_receiver -S115200 -EA
    rz_rc=0; wait_for "$rz_pid" 90 || rz_rc=$?
    sz_rc=0; wait_for "$sz_pid" 30 || sz_rc=$?
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    expect_rc "restarted rz" "$rz_rc" 0
    expect_rc "sz" "$sz_rc" 0
    expect_log sz "Receiver started again..."
    expect_log rz "Recovering..."
    echo "receiver killed with $kept of 300000 bytes on disk and started again with -EA:" \
      "both ended with exit code 0 $(seconds_since "$t0") later"
    check_received "$src/big.bin"
    ;;

  sender-killed)
    # The receiver runs in a terminal, which it must hand back as it was.
    seeded_bytes 120000 12 >"$src/big.bin"
    touch -d '2001-02-03 04:05:06' "$src/big.bin"
    start_line --speed 115200
    run_in_term rz "cd '$dst' && '$quorlink' rz '-P$line_b' -S115200 2>'$work/rz.log'"
    start_sender -S115200 "$src/big.bin"
    wait_size "$dst/big.bin" 30000 20
    t0=$(now_ms)
    { kill -KILL "$sz_pid"; wait "$sz_pid"; } 2>/dev/null
    rz_rc=$(term_rc rz 15)
    rz_stop=$(seconds_since "$t0")
    expect_rc "rz" "$rz_rc" 1
    expect_prefix "$src/big.bin" "$dst/big.bin"
    expect_own_time "$dst/big.bin" "$src/big.bin"
    expect_term_restored rz
    echo "sender killed with $(stat -c %s "$dst/big.bin") bytes on the receiver's disk:" \
      "the receiver ended in $rz_stop with exit code 1; partial file kept with its own time" \
      "($(date -r "$dst/big.bin" '+%F %T'), the sender's is 2001-02-03 04:05:06); terminal restored"
    ;;

  hangup)
    # Both sides in terminals; linesim hangs up after 60000 bytes.
    seeded_bytes 120000 13 >"$src/big.bin"
    touch -d '2001-02-03 04:05:06' "$src/big.bin"
    start_line --speed 115200 --hangup-after 60000
    run_in_term rz "cd '$dst' && '$quorlink' rz '-P$line_b' -S115200 2>'$work/rz.log'"
    run_in_term sz "'$quorlink' sz '-P$line_a' -S115200 '$src/big.bin' 2>'$work/sz.log'"
    wait_for "$line_pid" 30 >/dev/null || true
    t0=$(now_ms)
    rz_rc=$(term_rc rz 15)
    rz_stop=$(seconds_since "$t0")
    sz_rc=$(term_rc sz 15)
    sz_stop=$(seconds_since "$t0")
    expect_rc "rz" "$rz_rc" 1
    expect_rc "sz" "$sz_rc" 1
    expect_prefix "$src/big.bin" "$dst/big.bin"
    expect_own_time "$dst/big.bin" "$src/big.bin"
    expect_term_restored rz
    expect_term_restored sz
    # After the windows, each side says what became of the file and why it ended.
    expect_log rz "big.bin: failed (transfer ended before the end of the file)"
    expect_log rz "quorlink: line lost after 0 of 1 file,"
    expect_log sz "quorlink: line lost after 0 of 1 file,"
    echo "line hung up with $(stat -c %s "$dst/big.bin") bytes on disk: receiver ended" \
      "$rz_stop after it, sender $sz_stop, both with exit code 1; terminals restored"
    ;;

  disk-full)
    # A 64 KiB file system of its own (root, in a private mount namespace)
    # that something else fills while the second file comes in (the
    # receiver would skip a file that could not fit from the start);
    # otherwise a file size limit of 64 KiB that the second file is over.
    printf 'kept as it was\n' >"$work/OLD.TXT"
    seeded_bytes 3000 14 >"$src/small.txt"
    start_line --speed 115200
    seen=$work/seen
    mkdir -p "$seen"
    receive="'$quorlink' rz '-P$line_b' -S115200 </dev/null >/dev/null 2>'$work/rz.log'; rc=\$?;
             cp -p ./* '$seen/' 2>/dev/null; exit \$rc"
    if [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null; then
      limit="a 64 KiB tmpfs, filled by another file"
      seeded_bytes 40000 15 >"$src/large.bin"
      unshare -m sh -c "mount -t tmpfs -o size=64k tmpfs '$dst' && cd '$dst' &&
                        cp '$work/OLD.TXT' . && $receive" &
    else
      limit="a 64 KiB file size limit"
      seeded_bytes 200000 15 >"$src/large.bin"
      cp "$work/OLD.TXT" "$dst/"
      # A write past the limit then fails with EFBIG instead of ending the process.
      (cd "$dst" && ulimit -f 64 && trap '' XFSZ && eval "$receive") &
    fi
    touch -d '2001-02-03 04:05:06' "$src/large.bin"
    rz_pid=$!
    pids+=("$rz_pid")
    start_sender -S115200 "$src/small.txt" "$src/large.bin"
    # The receiver's view of its directory, from outside its namespace.
    seen_live=/proc/$rz_pid/root$dst
    full_at=$((56 * 1024))
    [[ $limit == *tmpfs* ]] && full_at=$((8 * 1024))
    for ((i = 0; i < 400; i++)); do
      size=$(stat -c %s "$seen_live/large.bin" 2>/dev/null || echo 0)
      ((size >= full_at)) && break
      sleep 0.05
    done
    if [[ $limit == *tmpfs* ]]; then
      head -c 65536 /dev/zero >"$seen_live/filler" 2>/dev/null
    fi
    t0=$(now_ms)
    rz_rc=0; wait_for "$rz_pid" 15 || rz_rc=$?
    rz_stop=$(seconds_since "$t0")
    sz_rc=0; wait_for "$sz_pid" 15 || sz_rc=$?
    sz_stop=$(seconds_since "$t0")
    expect_rc "rz" "$rz_rc" 1
    expect_rc "sz" "$sz_rc" 1
    expect_log rz "Disk Write Error"
    # What the system said, with what was being done to which file.
    expect_log rz "Unable to write large.bin: "
    write_error=$(grep -o 'Unable to write large.bin: .*' "$work/rz.log" | head -1)
    expect_log sz "Sending CANcel"   # the receiver's cancel reached the sender
    # ... behind its ZFERR, so that the sender says why.
    expect_log sz "large.bin: failed (the receiver could not write it)"
    expect_log sz "cancelled by the other side (disk error) after 1 of 2 files"
    cmp -s "$src/small.txt" "$seen/small.txt" || fail "the first file was damaged"
    cmp -s "$work/OLD.TXT" "$seen/OLD.TXT" || fail "the file already there was damaged"
    expect_prefix "$src/large.bin" "$seen/large.bin"
    expect_own_time "$seen/large.bin" "$src/large.bin"
    echo "disk full ($limit) at $(stat -c %s "$seen/large.bin") bytes of the second file:" \
      "receiver said Disk Write Error; from the disk filling up it ended in $rz_stop, the sender in $sz_stop," \
      "both with exit code 1;" \
      "first file and the file already there intact; it said \"$write_error\""
    ;;

  download-dir)
    seeded_bytes 5000 16 >"$src/one.bin"
    # Missing: the receiver refuses at once and puts the port back.
    start_line --speed 115200 --grace 5000
    before=$(port_settings)
    start_receiver -S115200 "-D$work/missing"
    rz_rc=0; wait_for "$rz_pid" 10 || rz_rc=$?
    after=$(port_settings)
    [[ $after == "$before" ]] || fail "the port's settings were not put back"
    expect_rc "rz" "$rz_rc" 1
    expect_log rz "Unable to Set Download Directory to $work/missing Aborting..."
    expect_log rz "Unable to enter $work/missing: No such file or directory"
    t0=$(now_ms)
    run_sender -S115200 "$src/one.bin"
    expect_rc "sz" "$sz_rc" 1
    echo "missing directory: receiver refused with exit code 1, port settings restored;" \
      "sender ended with exit code 1 $(seconds_since "$t0") after it started, once the line went away"
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    [[ -e $work/missing ]] && fail "the missing directory was made"

    # Read-only: the file cannot be created; nothing is reported received.
    ro=$work/readonly
    mkdir -p "$ro"
    start_line --speed 115200
    receive="'$quorlink' rz '-P$line_b' -S115200 '-D$ro' </dev/null >/dev/null 2>'$work/rz.log'"
    if [[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null; then
      unshare -m sh -c "mount --bind '$ro' '$ro' && mount -o remount,bind,ro '$ro' && $receive" &
    else
      chmod 555 "$ro"
      sh -c "$receive" &
    fi
    rz_pid=$!
    pids+=("$rz_pid")
    t0=$(now_ms)
    run_sender -S115200 "$src/one.bin"
    sz_stop=$(seconds_since "$t0")
    rz_rc=0; wait_for "$rz_pid" 15 || rz_rc=$?
    expect_rc "rz" "$rz_rc" 1
    expect_rc "sz" "$sz_rc" 1
    # Mounted read-only as root, otherwise without write permission.
    grep -qE "Unable to create one.bin: (Read-only file system|Permission denied)" "$work/rz.log" ||
      fail "rz did not say why one.bin could not be created"
    create_error=$(grep -oE 'Unable to create one.bin: .*' "$work/rz.log" | head -1)
    [[ -z $(ls -A "$ro") ]] || fail "files appeared in the read-only directory: $(ls -A "$ro")"
    echo "read-only directory: receiver said \"$create_error\", both ended with exit code 1" \
      "in $sz_stop"
    ;;

  garbage)
    # Random bytes instead of a sender, for as long as the receiver listens,
    # as fast as the line takes them.
    start_line --grace 5000
    before=$(port_settings)
    start_receiver -S115200
    t0=$(now_ms)
    (head -c 2000000 /dev/urandom >"$line_a") 2>/dev/null &
    pids+=($!)
    rz_rc=0; wait_for "$rz_pid" 60 || rz_rc=$?
    rz_stop=$(seconds_since "$t0")
    after=$(port_settings)
    [[ $after == "$before" ]] || fail "the port's settings were not put back"
    expect_rc "rz" "$rz_rc" 1
    [[ -z $(ls -A "$dst") ]] || fail "files appeared: $(ls -A "$dst")"
    kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
    echo "garbage flooding the line: the receiver gave up after $rz_stop with exit code 1" \
      "($(line_count 'A>B' delivered) bytes of garbage read); no file; port settings restored"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
