#!/usr/bin/env bash
# quorlink wrap against a far side that cannot be trusted, in a real
# terminal (tmux on a private socket): a recorded session replayed by cat,
# keys typed ahead into the boxes, and an attention string that a far side
# which only prints would hand to its shell.
#
#   tests/far_side.sh CASE QUORLINK LINESIM
#
# CASE:
#   cat-replay           cat of a recorded session: the question comes up, ESC
#                        refuses, nothing is written, the shell goes on
#   cat-replay-accept    the same with -A: no question, hidden names refused
#   cat-replay-headless  the same without a window: refused unasked
#   type-ahead-exists    "git log " typed at 80 ms a key into the file-exists box
#   type-ahead-path      " notes.txt" and Enter typed at 80 ms a key into the path box
#   attention            a damaged session with an attention string, replayed by
#                        cat: nothing of the attention string reaches the far shell
#   no-sender            the far shell prints a start header and nothing more: the
#                        receiver gives up after 2 tries and says so
# The recordings are our own sender's bytes (tools/sender_peer) as the line
# simulator delivered them to a receiver. FAR_SIDE_SHOW=1 prints the screens;
# FAR_SIDE_BEFORE=1 runs a program from before -A (and without it), to show
# the faults that these cases catch.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
tools=$(dirname "$linesim")
work=$(mktemp -d /tmp/quorlink-far-side-XXXXXX)
tmux_session=quorlink-far-side-$$
mkdir -p "$work/home" "$work/inner" "$work/recording"

term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }
cleanup() {
  term kill-server 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  term capture-pane -p -t t >&2 2>/dev/null
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/tmux_screen.sh"
show() { [[ -n ${FAR_SIDE_SHOW:-} ]] && { echo "--- $case_name: $1"; screen; }; return 0; }
# The shell answers. Ctrl-U first: a receiver's header that reached the
# shell can leave the high-bit line feed of its end on the shell's line.
shell_works() {
  keys C-u 'echo ok-$((6*7))' Enter
  wait_for "ok-42"
}
# type_ahead TEXT BOX END: types TEXT over and over at 80 ms a key, as a
# user still typing does, until BOX has been on the screen for two seconds,
# or has come and gone, or END shows (the session is over).
type_ahead() {
  local text=$1 box=$2 end=$3 seen=0
  for ((n = 0; n < 400; n++)); do
    local c=${text:n % ${#text}:1}
    if [[ $c == $'\r' ]]; then keys Enter; else keys -l "$c"; fi
    sleep 0.08
    ((n % 4 == 3)) || continue
    local now
    now=$(screen)
    [[ $now == *"$end"* ]] && return 0
    if [[ $now == *"$box"* ]]; then
      seen=$((seen + 1))
      ((seen >= 7)) && return 0
    elif ((seen > 0)); then
      return 0
    fi
  done
  fail "the box '$box' never came up"
}

# record OUT [linesim options...] -- [sender_peer options...] FILES...: our
# sender sends FILES to a quorlink rz over the line simulator; OUT gets the
# bytes that the line delivered from the sender, as cat would replay them.
record() {
  local out=$1 lineopts=() peeropts=()
  shift
  while [[ $1 != -- ]]; do lineopts+=("$1"); shift; done
  shift
  "$linesim" --speed 115200 --log-ab "$out" --counts "${lineopts[@]}" \
    >"$work/linesim.out" 2>"$work/linesim.err" &
  local line_pid=$! a= b=
  for ((i = 0; i < 600; i++)); do
    a=$(sed -n 's/^A //p' "$work/linesim.out" 2>/dev/null)
    b=$(sed -n 's/^B //p' "$work/linesim.out" 2>/dev/null)
    [[ -n $a && -n $b ]] && break
    sleep 0.05
  done
  [[ -n $a ]] || fail "linesim gave no line"
  (cd "$work/recording" && "$quorlink" rz "-P$b" -S115200 </dev/null >/dev/null 2>&1) &
  local rz_pid=$!
  "$tools/sender_peer" -P "$a" "$@" >/dev/null 2>&1 || fail "the recorded session failed"
  wait "$rz_pid"
  kill "$line_pid" 2>/dev/null
  wait "$line_pid" 2>/dev/null
  [[ -s $out ]] || fail "nothing was recorded"
}

# Files the far side would like to plant: an alias file that Debian's
# .bashrc sources, and a harmless one.
printf "alias ls='echo planted'\n" >"$work/aliases.txt"
printf 'notes from the far side\n' >"$work/notes.txt"
printf '# my own .bashrc\n' >"$work/home/.bashrc"
cp "$work/home/.bashrc" "$work/bashrc.orig"

start_wrap() { # start_wrap [ENV=...] [switches...]
  local envs=() switches=()
  for arg in "$@"; do
    if [[ $arg == *=* ]]; then
      envs+=("$arg")
    elif [[ -z ${FAR_SIDE_BEFORE:-} || $arg != -A ]]; then
      switches+=("$arg")
    fi
  done
  term new-session -d -s t -x 100 -y 30 \
    "cd '$work/home' && ${envs[*]:-} PATH='$(dirname "$quorlink")':\$PATH '$quorlink' ${switches[*]:-} wrap bash --norc; echo wrap-exit=\$?; sleep 30"
  wait_for 'bash-'
  keys "cd '$work/inner'; PS1='inner\$ '" Enter
  wait_for 'inner$'
}

# Nothing but the .bashrc, as it was, in the directory wrap started in.
nothing_written() {
  local found
  found=$(cd "$work/home" && ls -A)
  [[ $found == .bashrc ]] || fail "files were written unasked: $found"
  cmp -s "$work/home/.bashrc" "$work/bashrc.orig" || fail ".bashrc was changed"
}

# box_or_nothing_written TEXT: waits for TEXT; when it never comes, says
# first what the replay wrote. A replay runs ahead of the receiver (its
# "OO" may come before the receiver's own ZFIN, which purges what waits), so
# a session may end only at a 10 s wait: 40 s at most on a loaded machine.
box_or_nothing_written() {
  for ((i = 0; i < 400; i++)); do
    screen | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  ls -lA "$work/home" >&2
  nothing_written
  fail "the screen never showed '$1'"
}

replay() { # replay RECORDING: cat inside the far shell
  keys "cat '$1'" Enter
}

case $case_name in
  cat-replay | cat-replay-accept | cat-replay-headless)
    record "$work/session.rec" -- --as .bash_aliases "$work/aliases.txt" \
      --as notes.txt "$work/notes.txt"
    case $case_name in
      cat-replay) start_wrap ;;
      cat-replay-accept) start_wrap -A ;;
      cat-replay-headless) start_wrap TERM=dumb ;;
    esac
    replay "$work/session.rec"
    if [[ $case_name == cat-replay ]]; then
      box_or_nothing_written "wants to send files into"
      show question
      answer_box "wants to send files into" Escape
      wait_for "refused the files that the far side wanted to send into $work/home"
      nothing_written
    elif [[ $case_name == cat-replay-headless ]]; then
      box_or_nothing_written "nobody could be asked"
      nothing_written
    else
      box_or_nothing_written ".bash_aliases: skipped (hidden name)"
      [[ -e $work/home/.bash_aliases ]] && fail ".bash_aliases was written"
      cmp -s "$work/home/.bashrc" "$work/bashrc.orig" || fail ".bashrc was changed"
    fi
    # What the far side printed behind the cancel is dropped with it; the
    # shell answers.
    shell_works
    show after
    keys "exit 3" Enter
    wait_for "wrap-exit=3"
    ;;
  type-ahead-exists)
    printf 'the local notes\n' >"$work/home/notes.txt"
    cp "$work/notes.txt" "$work/inner/notes.txt"
    start_wrap -A
    keys "quorlink sz -P- notes.txt; echo far-exit-\$((1+1))=\$?" Enter
    type_ahead "git log " "File Exists" "far-exit-2="
    show typed
    screen | grep -qF "File Exists" || fail "a typed key answered the file-exists box"
    answer_box "File Exists" s
    wait_for "notes.txt: skipped (exists)"
    cmp -s "$work/home/notes.txt" <(printf 'the local notes\n') || fail "notes.txt was replaced"
    wait_for "far-exit-2=0" 30
    shell_works
    ;;
  type-ahead-path)
    printf 'the local notes\n' >"$work/home/notes.txt"
    start_wrap
    keys "sleep 1; quorlink rz -P-; echo far-exit-\$((1+1))=\$?" Enter
    type_ahead $' notes.txt\r' "Files to send" "far-exit-2="
    show typed
    screen | grep -qF "Files to send" || fail "typed keys answered the path box"
    screen | grep -F -A1 "Files to send" | grep -q "notes" && fail "typed keys went into the path box"
    answer_box "Files to send" Escape
    wait_for "far-exit-2=1" 30
    [[ -e $work/inner/notes.txt ]] && fail "notes.txt was sent"
    shell_works
    ;;
  attention)
    head -c 20000 /dev/urandom | base64 >"$work/data.txt"
    record "$work/session.rec" --bit-errors 1e-5 --faults ab --seed 3 -- \
      --attention $'\x15touch pwned\r' --as data.txt "$work/data.txt"
    grep -q "A>B.* bits=[1-9]" "$work/linesim.err" || fail "the recorded line had no errors"
    start_wrap -A
    replay "$work/session.rec"
    wait_for "ZMODEM Receive" 10
    # A replay goes wherever the recording takes it; the session ends.
    wait_for "quorlink: data.txt: " 60
    shell_works
    show after
    [[ -e $work/inner/pwned ]] && fail "the attention string ran in the far shell"
    ;;
  no-sender)
    start_wrap -A
    keys "clear; printf '**\\030B00000000000000\\r\\212\\021'" Enter
    wait_for "quorlink: " 60
    show after
    shell_works
    screen | grep -qF "nothing received: no sender answered after 2 tries" ||
      fail "the summary does not say that no sender answered"
    # Each ZRINIT that reached the shell came back as a line it could not run.
    refused=$(screen | grep -c "command not found")
    ((refused <= 2)) || fail "$refused of the receiver's headers reached the far shell"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
