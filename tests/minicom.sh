#!/usr/bin/env bash
# minicom on one end of the line simulator with the README's two quorlink
# entries as its file transfer protocols, and quorlink rz or sz on the
# other end.
#
#   tests/minicom.sh CASE QUORLINK LINESIM
#
# CASE: send (C-a s, the quorlink entry, the file names), receive (C-a r,
# the quorlink entry) or auto (the far sender starts while minicom is in
# terminal mode and minicom starts the quorlink entry by itself). Exits 77
# when minicom or tmux is not installed. minicom reads its settings from a
# configuration of its own in a temporary HOME: nothing of the machine's
# is used or changed.
set -uo pipefail

case_name=$1
[[ $case_name =~ ^(send|receive|auto)$ ]] || { echo "unknown case $case_name" >&2; exit 2; }
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
command -v minicom >/dev/null || { echo "SKIP: minicom is not installed"; exit 77; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d /tmp/quorlink-minicom-XXXXXX)
mkdir -p "$work/src" "$work/dst" "$work/home" "$work/lock"
pids=()
term() { env -u TMUX tmux -S "$work/tmux" "$@"; }
screen() { term capture-pane -p -t minicom 2>/dev/null; }
cleanup() {
  local pid
  # minicom goes first: it opens its port again when the line goes away,
  # and a pseudo-terminal's number is soon another program's.
  term kill-server 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL ($case_name): $*" >&2
  screen | tail -n 25 >&2
  for log in "$work"/*.log; do echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; done
  exit 1
}
# wait_for TEXT SECONDS: until the pane shows TEXT.
wait_for() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the terminal never showed \"$1\""
}
# wait_gone TEXT SECONDS: until the pane no longer shows TEXT.
wait_gone() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    screen | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "the terminal still shows \"$1\""
}
# The entry of an open minicom menu that is shown in reverse video.
highlighted() {
  term capture-pane -p -e -t minicom 2>/dev/null |
    grep -o $'|\e\\[7m[^\e]*' | head -n 1 | sed $'s/^|\e\\[7m *//; s/ *$//'
}
# choose ENTRY: moves the open menu's highlight down to ENTRY, one key at a
# time (each waits for the highlight to move), and takes it.
choose() {
  local i moves current next=
  for ((i = 0; i < 200; i++)); do
    current=$(highlighted)
    [[ -n $current ]] && break
    sleep 0.05
  done
  for ((moves = 0; moves < 20; moves++)); do
    [[ $current == "$1" ]] && { term send-keys -t minicom Enter; return 0; }
    term send-keys -t minicom Down
    for ((i = 0; i < 200; i++)); do
      next=$(highlighted)
      [[ -n $next && $next != "$current" ]] && break
      sleep 0.05
    done
    [[ -n $next && $next != "$current" ]] || fail "the menu's highlight stayed on \"$current\""
    current=$next
  done
  fail "the menu never offered \"$1\""
}

# The line stays up after the far end closes, so that minicom never opens a
# pseudo-terminal number that another program has taken meanwhile.
"$linesim" --speed 115200 --grace 600000 >"$work/linesim.out" 2>"$work/linesim.log" &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  line_a=$(awk '$1 == "A" {print $2}' "$work/linesim.out" 2>/dev/null)
  line_b=$(awk '$1 == "B" {print $2}' "$work/linesim.out" 2>/dev/null)
  [[ -n $line_a && -n $line_b ]] && break
  sleep 0.05
done
[[ -n ${line_b:-} ]] || fail "linesim printed no devices"

head -c 100000 /dev/urandom >"$work/src/one.bin"
head -c 45678 /dev/urandom >"$work/src/two.bin"

# The README's two entries (J and K, after minicom's own nine) and its
# automatic download, written as the setup menu saves them: the flags Name
# prompt, U/D, FullScr, IO-Red. and Multi, then the name. No modem strings,
# the lock file in the work directory, the file names typed rather than
# picked. A named configuration is read without the machine's minirc.dfl.
cat >"$work/home/.minirc.quorlink" <<EOF
pu port             $line_a
pu baudrate         115200
pu bits             8
pu parity           N
pu stopbits         1
pu rtscts           No
pu minit
pu mreset
pu lock             $work/lock
pu updir            $work/src
pu downdir          $work/dst
pu fselw            No
pu pname10          YUNYYquorlink
pu pprog10          $quorlink sz -P-
pu pname11          NDNYYquorlink
pu pprog11          $quorlink rz -P-
pu zauto            K
EOF
echo "minicom entries: J quorlink '$quorlink sz -P-' Y U N Y Y, K quorlink '$quorlink rz -P-' N D N Y Y, automatic download K"

start_other() {
  if [[ $case_name == send ]]; then
    (cd "$work/dst" && QUORLINK_LOCK_DIR="$work/lock" exec "$quorlink" rz "-P$line_b" \
      </dev/null >"$work/other.out" 2>"$work/other.log") &
  else
    (cd "$work/src" && QUORLINK_LOCK_DIR="$work/lock" exec "$quorlink" sz "-P$line_b" \
      one.bin two.bin </dev/null >"$work/other.out" 2>"$work/other.log") &
  fi
  other=$!
  pids+=("$other")
}

term new-session -d -s minicom -x 100 -y 30 -c "$work" \
  "env -u MINICOM HOME='$work/home' minicom quorlink; echo \"minicom ended: \$?\"; sleep 30" || fail "no tmux"
wait_for "Press CTRL-A Z for help on special keys" 10
started=$(date +%s%3N)
case $case_name in
  send)
    start_other
    term send-keys -t minicom C-a s
    wait_for "[Upload]" 10
    choose quorlink
    wait_for "Please enter file names" 10
    term send-keys -t minicom "one.bin two.bin" Enter
    wait_for "Transfer Mode: ZMODEM Send" 20
    ;;
  receive)
    # The far sender starts only once the receiver is running: before that
    # minicom would take its start for the automatic download.
    term send-keys -t minicom C-a r
    wait_for "[Download]" 10
    choose quorlink
    wait_for "Transfer Mode: ZMODEM Receive" 20
    start_other
    ;;
  auto)
    start_other
    wait_for "Transfer Mode: ZMODEM Receive" 20
    ;;
esac
# Once the window is gone, minicom's box shows the program's closing lines
# (standard error) and READY.
if [[ $case_name == send ]]; then summary="2 files sent, 145,678 bytes"; else
  summary="2 files received, 145,678 bytes"
fi
wait_for "READY: press any key to continue..." 60
ended=$(date +%s%3N)
wait_for "quorlink: $summary" 5
for ((i = 0; i < 1200; i++)); do kill -0 "$other" 2>/dev/null || break; sleep 0.05; done
wait "$other"
code=$?
[[ $code == 0 ]] || fail "the other quorlink ended with $code"
for f in one.bin two.bin; do
  cmp "$work/src/$f" "$work/dst/$f" || fail "$f differs"
done
# Back in minicom's terminal, which takes keys and quits cleanly.
term send-keys -t minicom Enter
wait_gone "READY: press any key" 10
term send-keys -t minicom C-a q
wait_for "Leave without reset?" 10
term send-keys -t minicom Enter
wait_for "minicom ended: 0" 10
echo "minicom $case_name: 2 files, 145678 bytes identical, $((ended - started)) ms to READY (linesim at 115200 bps)"
