#!/usr/bin/env bash
# The status window in a real terminal (tmux on a private socket) of
# several sizes and kinds, with a receiver that waits on the line
# simulator for a sender that never comes.
#
#   tests/window.sh CASE QUORLINK LINESIM
#
# CASE: 80x24, 80x25, 120x40, resize, 60x20, dumb, ascii, no_colour. WINDOW_SHOW=1
# prints the captured screens.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
work=$(mktemp -d /tmp/quorlink-window-XXXXXX)
tmux_session=quorlink-window-$$
line_pid=

term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }
# The receiver is stopped while its terminal is still there, and waited
# for: a program whose terminal vanishes under it is not what these cases
# look at, and none may outlive the test.
stop_receiver() {
  local shell pid i
  shell=$(term display -p -t window '#{pane_pid}' 2>/dev/null) || return 0
  pid=$(pgrep -P "$shell" -f "$quorlink" 2>/dev/null | head -1)
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < 100; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
}
cleanup() {
  stop_receiver
  term kill-server 2>/dev/null
  [[ -n $line_pid ]] && kill "$line_pid" 2>/dev/null && wait "$line_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  [[ -f $work/screen.txt ]] && { echo "--- screen" >&2; cat "$work/screen.txt" >&2; }
  exit 1
}

"$linesim" >"$work/linesim.out" 2>/dev/null &
line_pid=$!
for ((i = 0; i < 600; i++)); do
  line_a=$(sed -n 's/^A //p' "$work/linesim.out")
  [[ -n $line_a ]] && break
  sleep 0.05
done
[[ -n $line_a ]] || fail "linesim gave no line"

# run COLUMNS ROWS ENV...: the receiver in a new terminal of that size.
run() {
  local columns=$1 rows=$2
  shift 2
  term new-session -d -s window -x "$columns" -y "$rows" \
    "env $* '$quorlink' rz '-P$line_a' -S9600; sleep 30"
}

# settle CHECK ARGS...: captures the screen into screen.txt until
# "CHECK ARGS" passes on it (else it prints why not), for up to 30 s: the
# panels grow one after another and a loaded machine draws them slowly.
# Fails with the last reason when the screen never got there.
settle() {
  local deadline=$((SECONDS + 30)) reason
  for (( ; ; )); do
    term capture-pane -p -t window >"$work/screen.txt"
    reason=$("$@") && break
    ((SECONDS < deadline)) || fail "$reason"
    sleep 0.2
  done
  if [[ -n ${WINDOW_SHOW:-} ]]; then
    echo "--- $case_name: $(term display -p -t window '#{window_width}x#{window_height}')"
    cat "$work/screen.txt"
  fi
}

# line N: line N (from 1) of the capture, padded to the terminal's width.
line() { sed -n "${1}p" "$work/screen.txt"; }

# window_drawn COLUMNS ROWS: passes when the whole window (down to its last
# panel) is where it belongs on that terminal and nothing else is on the
# screen; otherwise prints what is wrong.
window_drawn() {
  local columns=$1 rows=$2 top left
  local lines
  grep -q "Carrier Detect" "$work/screen.txt" || { echo "the last panel is not drawn"; return 1; }
  lines=$(wc -l <"$work/screen.txt")
  ((lines == rows)) || { echo "$lines lines captured, not $rows"; return 1; }
  if ((rows >= 25)); then top=$(((rows - 25) / 2)); else top=0; fi
  left=$(((columns - 80) / 2))
  local banner=$(line $((top + 1)))
  [[ ${banner:$((left + 28)):22} == " Ostrevane ZMODEM 1.0 " ]] ||
    { echo "banner not at row $((top + 1)), column $((left + 29)): '$banner'"; return 1; }
  local mode=$(line $((top + 21)))
  [[ ${mode:$((left + 18)):14} == "ZMODEM Receive" ]] || { echo "transfer mode not at row $((top + 21))"; return 1; }
  local bottom=$((top + 25))
  ((rows == 24)) && bottom=24
  [[ $(line "$bottom") == *"Press Escape to abort"* ]] || { echo "the bottom bar is not on row $bottom"; return 1; }
  # Around the window: blank (a cell left over from before would show here).
  local r
  for ((r = 1; r <= rows; r++)); do
    local text=$(line "$r")
    if ((r <= top || r > bottom)); then
      [[ -z ${text// /} ]] || { echo "row $r outside the window is not blank: '$text'"; return 1; }
    else
      local leftText=${text:0:left}
      [[ -z ${leftText// /} ]] || { echo "row $r left of the window: '$leftText'"; return 1; }
      local right=${text:$((left + 80))}
      [[ -z ${right// /} ]] || { echo "row $r right of the window: '$right'"; return 1; }
    fi
  done
}

# shows TEXT: passes when the screen shows the text.
shows() { grep -q -- "$1" "$work/screen.txt" || { echo "the screen never showed '$1'"; return 1; }; }

# too_small_shown: the request for a larger terminal, and no window.
too_small_shown() {
  shows "at least 80x24" || return 1
  ! grep -q "Ostrevane" "$work/screen.txt" || { echo "the window is still shown at $size"; return 1; }
}

expect_no_window() {
  grep -q "Ostrevane" "$work/screen.txt" && fail "a window was drawn"
  grep -q "^quorlink: " "$work/screen.txt" || fail "no log line"
}

case $case_name in
  80x24|80x25|120x40)
    columns=${case_name%x*} rows=${case_name#*x}
    run "$columns" "$rows" TERM=xterm LANG=C.UTF-8
    settle window_drawn "$columns" "$rows"
    ;;
  resize)
    run 80 25 TERM=xterm LANG=C.UTF-8
    settle window_drawn 80 25
    for size in 120x40 80x24 100x30 60x20 80x25; do
      columns=${size%x*} rows=${size#*x}
      term resize-window -t window -x "$columns" -y "$rows"
      if ((columns < 80 || rows < 24)); then
        settle too_small_shown
      else
        settle window_drawn "$columns" "$rows"
      fi
    done
    ;;
  60x20)
    run 60 20 TERM=xterm LANG=C.UTF-8
    settle shows "^quorlink: "
    expect_no_window
    ;;
  dumb)
    run 80 25 TERM=dumb LANG=C.UTF-8
    settle shows "^quorlink: "
    expect_no_window
    ;;
  ascii)
    run 80 25 TERM=xterm LANG=C LC_ALL=C
    settle window_drawn 80 25
    LC_ALL=C grep -q -P '[\x80-\xFF]' "$work/screen.txt" && fail "bytes above 127 on the screen"
    grep -q '\.\.\.\.\.\.\.\.\.\.\.\.\.\.\.\.' "$work/screen.txt" || fail "no ASCII shade"
    ;;
  no_colour)
    run 80 25 TERM=xterm-256color COLORTERM=truecolor LANG=C.UTF-8 NO_COLOR=1
    settle window_drawn 80 25
    # The terminal's own colours: tmux shows the cells' attributes as it
    # got them, and not one of them may carry a colour.
    term capture-pane -p -e -t window >"$work/colours.txt"
    grep -q $'\e\[[0-9;]*7[;m]' "$work/colours.txt" || fail "no reverse video at all"
    colours=$(grep -o $'\e\[[0-9;]*m' "$work/colours.txt" | tr -d '\e[m' | tr ';' '\n' |
              grep -E '^(3[0-9]|4[0-9]|9[0-7]|10[0-7])$' | sort -u | tr '\n' ' ')
    [[ -z $colours ]] || fail "colour codes with NO_COLOR: $colours"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2 ;;
esac
echo "PASS ($case_name)"
