#!/usr/bin/env bash
# Ctrl-Z and fg with a line on standard input and output (-P-) that is a
# terminal, under dash and under bash in a real terminal (tmux on a private
# socket): while the sender is stopped the line's terminal has its own
# settings back, after fg the sender's raw mode again, and at the end the
# settings as found.
#
#   tests/suspend.sh CASE QUORLINK LINESIM
#
# CASE: SHELL-line, the line another terminal (a pseudo-terminal of the
# test's) and the window with Ctrl-Z in the shell's terminal; or
# SHELL-own, the line the shell's own terminal (as in an ssh session: no
# window), stopped with SIGTSTP. SHELL: dash or bash.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
shell_name=${case_name%-*}
kind=${case_name#*-}
work=$(mktemp -d /tmp/quorlink-suspend-XXXXXX)
tmux_session=quorlink-suspend-$$
line_pid=

term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }
cleanup() {
  [[ -n ${sz_pid:-} ]] && kill -KILL "$sz_pid" 2>/dev/null
  term kill-server 2>/dev/null
  [[ -n $line_pid ]] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  echo "--- screen" >&2
  term capture-pane -p -t s >&2 2>/dev/null
  exit 1
}
command -v "$shell_name" >/dev/null || { echo "SKIP: no $shell_name"; exit 77; }

# until SECONDS CHECK ARGS...: runs the check until it passes; fails with
# its output after the time.
until_ok() {
  local deadline=$((SECONDS + $1)) reason
  shift
  for (( ; ; )); do
    reason=$("$@") && return 0
    ((SECONDS < deadline)) || fail "$reason"
    sleep 0.1
  done
}
settings() { stty -F "$1" -g; }
# is_raw DEVICE: the sender's raw mode (no canonical input, no echo, no
# signal keys, no output processing; a shell's line editor keeps the last
# two).
is_raw() {
  local s
  s=$(stty -F "$1" -a) || { echo "cannot read $1"; return 1; }
  [[ $s == *-icanon* && $s == *-echo\ * && $s == *-isig* && $s == *-opost* ]] ||
    { echo "$1 is not raw: $s"; return 1; }
}
# handed_back DEVICE WHEN: the settings found, exactly; on bash's own
# terminal, where its line editor has the terminal at the prompt, the
# signal keys and output processing that the sender's raw mode has not.
handed_back() {
  local s
  if [[ $1 == "$pane_tty" && $shell_name == bash ]]; then
    s=$(stty -F "$1" -a)
    [[ $s != *-isig* && $s != *-opost* ]] || { echo "$1 $2: still the sender's: $s"; return 1; }
  else
    [[ $(settings "$1") == "$found" ]] || { echo "$1 $2: $(stty -F "$1" -a)"; return 1; }
  fi
}
screen_shows() { term capture-pane -p -t s | grep -qF -- "$1" || { echo "the screen never showed '$1'"; return 1; }; }
process_state() {   # process_state PID STATE: T stopped, S or R running
  local s
  s=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)
  [[ $s == "$2" || ($2 == run && ($s == S || $s == R)) ]] || { echo "sender $1 is in state '$s', not $2"; return 1; }
}

head -c 200000 /dev/urandom >"$work/file.bin"

# The shell, interactive with job control, in a terminal of its own.
case $shell_name in
  bash) shell_command="env PS1='$ ' bash --norc --noprofile -i" ;;
  *) shell_command="env PS1='$ ' ENV= dash -i" ;;
esac
term new-session -d -s s -x 100 -y 30 "cd '$work' && $shell_command"
until_ok 20 screen_shows '$'
pane_tty=$(term display -p -t s '#{pane_tty}')

if [[ $kind == line ]]; then
  # A pseudo-terminal of our own stands for the line, cooked as found;
  # its far side reads everything the sender writes.
  python3 -c '
import os, sys
master, slave = os.openpty()
print(os.ttyname(slave), flush=True)
while True:
    try:
        if not os.read(master, 65536): break
    except OSError:
        break
' >"$work/line.out" &
  line_pid=$!
  until_ok 20 test -s "$work/line.out"
  watched=$(head -1 "$work/line.out")
  redirect="<$watched >$watched"
else
  watched=$pane_tty
  redirect=
fi
# The settings that a command run from the shell finds on the line.
term send-keys -t s "stty -g <$watched >found.txt" Enter
until_ok 20 test -s "$work/found.txt"
found=$(cat "$work/found.txt")
term send-keys -t s "'$quorlink' sz -P- file.bin $redirect" Enter

find_sender() {
  local shell
  shell=$(term display -p -t s '#{pane_pid}')
  sz_pid=$(pgrep -P "$shell" -f "$quorlink" | head -1)
  [[ -n $sz_pid ]] || { echo "no sender under the shell"; return 1; }
}
until_ok 20 find_sender
find_sender >/dev/null   # here, for sz_pid (the check ran in a subshell)
until_ok 20 is_raw "$watched"
[[ $kind == line ]] && until_ok 20 screen_shows "ZMODEM Send"

# Stopped: the sender's process is, and the line has its settings back.
if [[ $kind == line ]]; then
  term send-keys -t s C-z
else
  kill -TSTP "$sz_pid"
fi
until_ok 20 process_state "$sz_pid" T
until_ok 20 screen_shows "Stopped"
until_ok 10 handed_back "$watched" "while the sender is stopped"
echo "stopped: $watched has its settings back"

# Continued: raw again while the sender goes on.
term send-keys -t s "fg" Enter
until_ok 20 process_state "$sz_pid" run
until_ok 10 is_raw "$watched"
echo "after fg: $watched is raw again, the sender runs"

# The end: the settings as found.
if [[ $kind == line ]]; then
  term send-keys -t s Escape
else
  kill -TERM "$sz_pid"
fi
gone() { ! kill -0 "$sz_pid" 2>/dev/null || { echo "the sender did not end"; return 1; }; }
until_ok 30 gone
until_ok 10 handed_back "$watched" "after the end"
echo "ended: $watched has its settings back"
echo "PASS ($case_name)"
