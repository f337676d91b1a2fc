#!/usr/bin/env bash
# quorlink wrap and quorlink term in a real terminal (tmux on a private
# socket): transfers that the far side starts, in both directions, and the
# terminal session going on after them.
#
#   tests/terminal.sh CASE QUORLINK LINESIM
#
# CASE: wrap-receive, wrap-send, wrap-noise, wrap-resize, term-receive,
# term-send, wrap-header-loop, wrap-leave-boxes, term-leave-transfer.
# TERMINAL_SHOW=1 prints the captured screens.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
bin=$(dirname "$quorlink")
work=$(mktemp -d /tmp/quorlink-terminal-XXXXXX)
tmux_session=quorlink-terminal-$$
line_pid=
far_pid=
mkdir -p "$work/outer" "$work/inner"

term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }
cleanup() {
  term kill-server 2>/dev/null
  [[ -n $far_pid ]] && kill "$far_pid" 2>/dev/null && wait "$far_pid" 2>/dev/null
  [[ -n $line_pid ]] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  term capture-pane -p -t t >&2 2>/dev/null
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/tmux_screen.sh"
show() { [[ -n ${TERMINAL_SHOW:-} ]] && { echo "--- $case_name: $1"; screen; }; return 0; }
wait_file() {   # wait_file A B: until B is a copy of A
  for ((i = 0; i < 600; i++)); do
    cmp -s "$1" "$2" && return 0
    sleep 0.1
  done
  fail "$2 never became a copy of $1"
}
# leave_within TENTHS TEXT: Ctrl-] q, then TEXT (what the shell prints once
# quorlink is gone) must be on the screen within TENTHS tenths of a second.
leave_within() {
  local start=$(date +%s%N)
  keys C-] q
  for ((i = 0; i < $1 * 5; i++)); do
    if screen | grep -qF -- "$2"; then
      echo "left in $((($(date +%s%N) - start) / 1000000)) ms"
      return 0
    fi
    sleep 0.02
  done
  fail "Ctrl-] q did not leave within $1 tenths of a second"
}
# start_linesim [OPTIONS...]: the line simulator in the background; sets
# line_pid, line_a and line_b.
start_linesim() {
  "$linesim" "$@" >"$work/linesim.out" 2>/dev/null &
  line_pid=$!
  for ((i = 0; i < 600; i++)); do
    line_a=$(sed -n 's/^A //p' "$work/linesim.out")
    line_b=$(sed -n 's/^B //p' "$work/linesim.out")
    [[ -n $line_a && -n $line_b ]] && break
    sleep 0.05
  done
  [[ -n $line_a ]] || fail "linesim gave no line"
}
# An outer shell of our own, whose prompt comes back when quorlink ends.
start_outer() {
  term new-session -d -s t -x 100 -y 30 "cd '$work/outer' && PS1='outer\$ ' bash --norc"
  wait_for 'outer$'
}
# The inner shell answers: its prompt is back and it runs a command.
shell_works() {
  keys 'echo ok-$((6*7))' Enter
  wait_for "ok-42"
}

# A file with runs of the header's start bytes (** and ZDLE) but no header.
make_noise() {
  python3 - "$1" <<'PY'
import sys, random
random.seed(7)
data = bytearray()
for i in range(200):
    data += b"**\x18B0" + bytes(random.randrange(32, 127) for _ in range(6)) + b"\r\n"
    data += b"**\x18B01" + b"0" * 12 + b"zz\r\n"   # a ZRINIT with a bad check
    data += b"\x18\x18*" + bytes(random.randrange(256) for _ in range(20)).replace(b"*", b"+")
open(sys.argv[1], "wb").write(bytes(data))
PY
}

head -c 30000 /dev/urandom >"$work/inner/inner.bin"
head -c 30000 /dev/urandom >"$work/outer/outer.bin"
# The far side's quorlink runs on the inner shell's terminal: -P-.
far_line="-P- -S115200${FAR_LOG:+ 2>$FAR_LOG}"

start_wrap() {
  term new-session -d -s t -x 100 -y 30 \
    "cd '$work/outer' && PATH='$bin':\$PATH ${WRAP_PREFIX:-} '$quorlink' wrap bash --norc; echo wrap-exit=\$?; sleep 30"
  # Typed only once the inner shell prompts (bash --norc: "bash-5.2$ ").
  wait_for 'bash-'
  keys "cd '$work/inner'; PS1='inner\$ '" Enter
  wait_for 'inner$'
}

case $case_name in
  wrap-receive)
    start_wrap
    show before
    keys "quorlink sz $far_line inner.bin" Enter
    wait_for "ZMODEM Receive"
    wait_for "wants to send files into"
    show question
    answer_box "wants to send files into" Enter
    show during
    wait_file "$work/inner/inner.bin" "$work/outer/inner.bin"
    wait_for "1 file received"
    show after
    shell_works
    keys "exit 3" Enter
    wait_for "wrap-exit=3"
    ;;
  wrap-send)
    start_wrap
    # On standard input and output the far receiver closes the session once:
    # no second closing exchange reaches the shell as typed text.
    keys "quorlink rz $far_line; echo far-\$((1+1))-done" Enter
    wait_for "Files to send"
    show during-box
    # Tab completes the name from what is in the directory.
    answer_box "Files to send" C-u "outer.b" Tab Enter
    wait_file "$work/outer/outer.bin" "$work/inner/outer.bin"
    wait_for "1 file sent"
    wait_for "far-2-done" 30
    show after
    screen | grep -q "022d" && fail "a closing header reached the far shell as text"
    shell_works
    # ESC in the box cancels; the far receiver ends and the shell goes on.
    keys "quorlink rz $far_line; echo far-exit=\$?" Enter
    answer_box "Files to send" Escape
    wait_for "far-exit=1"
    shell_works
    ;;
  wrap-noise)
    start_wrap
    make_noise "$work/inner/noise.bin"
    keys "cat noise.bin; echo; echo end-of-noise" Enter
    wait_for "end-of-noise"
    screen | grep -q "Ostrevane" && fail "the window came up for ordinary output"
    shell_works
    ;;
  wrap-resize)
    start_wrap
    keys "stty size" Enter
    wait_for "30 100"
    term resize-window -t t -x 90 -y 25
    # Asked again until the new size has reached the inner terminal.
    for ((k = 0; k < 100; k++)); do
      keys "clear; stty size" Enter
      sleep 0.2
      screen | grep -qF "25 90" && break
    done
    wait_for "25 90"
    ;;
  term-receive|term-send)
    start_linesim
    saved=$(stty -g -F "$line_a" 2>/dev/null)
    term new-session -d -s t -x 100 -y 30 \
      "cd '$work/outer' && '$quorlink' term '$line_a' -S115200 -A; echo term-exit=\$?; stty -g; sleep 30"
    wait_for "Connected to $line_a. "  # the whole path, never a cut-off name
    before=$(screen)
    # The port is locked while the terminal holds it.
    second=$("$quorlink" rz "-P$line_a" -S115200 </dev/null 2>&1 >/dev/null)
    second_rc=$?
    [[ $second_rc == 1 && $second == *"in use by process"* ]] ||
      fail "a second quorlink on the port was not refused (exit $second_rc): $second"
    if [[ $case_name == term-receive ]]; then
      (cd "$work/inner" && "$quorlink" sz "-P$line_b" -S115200 inner.bin </dev/null >/dev/null 2>&1) &
      far_pid=$!
      wait_for "ZMODEM Receive"
      wait_file "$work/inner/inner.bin" "$work/outer/inner.bin"
      wait_for "1 file received"
    else
      (cd "$work/inner" && "$quorlink" rz "-P$line_b" -S115200 </dev/null >/dev/null 2>&1) &
      far_pid=$!
      answer_box "Files to send" C-u "outer.bin" Enter
      wait_file "$work/outer/outer.bin" "$work/inner/outer.bin"
      wait_for "1 file sent"
    fi
    wait "$far_pid" || fail "the far side's quorlink failed"
    far_pid=
    # Ctrl-] q: the terminal and the port as they were.
    keys C-] q
    wait_for "term-exit=0"
    [[ $(stty -g -F "$line_a" 2>/dev/null) == "$saved" ]] || fail "the port's settings changed"
    ;;
  wrap-header-loop)
    # A far side that prints session starts without pause: ESC cancels the
    # one running, the far side is ignored for 10 s, the next one comes up
    # after that, and Ctrl-] q leaves wrap from its window at once.
    printf '%s\n' "while :; do printf '**\\030B00000000000000\\r\\212\\021'; done" >"$work/loop.sh"
    start_outer
    keys "'$quorlink' wrap sh '$work/loop.sh'; echo wrap-exit=\$?" Enter
    wait_for "Ostrevane"
    show loop
    answer_box "Receive them?" Escape
    wait_for "transfer is ignored for 10 s" 30
    show paused
    # Between sessions the leave keys work as well (typed into the relay).
    keys C-] '?'
    wait_for "a auto-start on/off"
    wait_for "Ostrevane" 30
    leave_within 10 "wrap-exit=0"
    show after
    keys 'echo ok-$((6*7))' Enter
    wait_for "ok-42"
    ;;
  wrap-leave-boxes)
    # Ctrl-] q in the path box and in the file-exists box.
    start_outer
    keys "export PATH='$bin':\$PATH" Enter
    keys "PS1='inner\$ ' quorlink wrap bash --norc; echo wrap-exit=\$?" Enter
    wait_for 'inner$'
    keys "cd '$work/inner'; quorlink rz $far_line" Enter
    wait_for "Files to send"
    leave_within 10 "wrap-exit=0"
    keys clear Enter
    cp "$work/inner/inner.bin" "$work/outer/inner.bin"
    keys "PS1='inner\$ ' quorlink wrap -A bash --norc; echo wrap-exit=\$?" Enter
    wait_for 'inner$'
    keys "cd '$work/inner'; quorlink sz $far_line inner.bin" Enter
    wait_for "File Exists"
    leave_within 10 "wrap-exit=0"
    cmp -s "$work/inner/inner.bin" "$work/outer/inner.bin" || fail "the existing file changed"
    ;;
  term-leave-transfer)
    # Ctrl-] q while a file comes in over a slow line: term ends at once and
    # the cancel reaches the far sender, which stops.
    start_linesim --speed 19200
    start_outer
    keys "'$quorlink' term '$line_a' -S19200 -A; echo term-exit=\$?" Enter
    wait_for "Connected to"
    (cd "$work/inner" && exec "$quorlink" sz "-P$line_b" -S19200 inner.bin </dev/null >/dev/null 2>"$work/far.err") &
    far_pid=$!
    wait_for "ZMODEM Receive"
    for ((i = 0; i < 300; i++)); do
      screen | grep -qE "Bytes Xferred: +[1-9]" && break
      sleep 0.1
    done
    show during
    leave_within 10 "term-exit=0"
    for ((i = 0; i < 300; i++)); do
      kill -0 "$far_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$far_pid" 2>/dev/null && fail "the far sender still runs: no cancel reached it"
    wait "$far_pid" && fail "the far sender says it succeeded"
    far_pid=
    grep -qi "cancel" "$work/far.err" || fail "the far sender was not cancelled: $(cat "$work/far.err")"
    [[ -f $work/outer/inner.bin ]] && cmp -s "$work/inner/inner.bin" "$work/outer/inner.bin" &&
      fail "the whole file arrived: the transfer was not running"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
