#!/usr/bin/env bash
# The status window in a real terminal (tmux on a private socket) of
# several sizes and kinds, with a receiver that waits on the line
# simulator for a sender that never comes.
#
#   tests/window.sh CASE QUORLINK LINESIM
#
# CASE: 80x24, 80x25, 120x40, resize, 60x20, dumb, ascii. WINDOW_SHOW=1
# prints the captured screens.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
work=$(mktemp -d /tmp/quorlink-window-XXXXXX)
tmux_session=quorlink-window-$$
line_pid=

term() { env -u TMUX tmux -L "$tmux_session" "$@"; }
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
for ((i = 0; i < 100; i++)); do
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

# capture [EXPECTED]: the screen as text into screen.txt, once it shows
# the expected text (the window's last panel).
capture() {
  local expected=${1:-Carrier Detect} previous=
  # Settled: the expected text shows and two captures 0.2 s apart agree
  # (the panels' animation and the last present are over).
  for ((i = 0; i < 100; i++)); do
    term capture-pane -p -t window >"$work/screen.txt"
    if grep -q -- "$expected" "$work/screen.txt"; then
      [[ $(cat "$work/screen.txt") == "$previous" ]] && break
      previous=$(cat "$work/screen.txt")
    fi
    sleep 0.2
  done
  grep -q -- "$expected" "$work/screen.txt" || fail "the screen never showed '$expected'"
  if [[ -n ${WINDOW_SHOW:-} ]]; then
    echo "--- $case_name: $(term display -p -t window '#{window_width}x#{window_height}')"
    cat "$work/screen.txt"
  fi
}

# line N: line N (from 1) of the capture, padded to the terminal's width.
line() { sed -n "${1}p" "$work/screen.txt"; }

# expect_window COLUMNS ROWS: the window where it belongs on that terminal,
# and nothing else on the screen.
expect_window() {
  local columns=$1 rows=$2 top left
  local lines
  lines=$(wc -l <"$work/screen.txt")
  ((lines == rows)) || fail "$lines lines captured, not $rows"
  if ((rows >= 25)); then top=$(((rows - 25) / 2)); else top=0; fi
  left=$(((columns - 80) / 2))
  local banner=$(line $((top + 1)))
  [[ ${banner:$((left + 28)):22} == " Ostrevane ZMODEM 1.0 " ]] || fail "banner not at row $((top + 1)), column $((left + 29)): '$banner'"
  local mode=$(line $((top + 21)))
  [[ ${mode:$((left + 18)):14} == "ZMODEM Receive" ]] || fail "transfer mode not at row $((top + 21))"
  local bottom=$((top + 25))
  ((rows == 24)) && bottom=24
  [[ $(line "$bottom") == *"Press Escape to abort"* ]] || fail "the bottom bar is not on row $bottom"
  # Around the window: blank (a cell left over from before would show here).
  local r
  for ((r = 1; r <= rows; r++)); do
    local text=$(line "$r")
    if ((r <= top || r > bottom)); then
      [[ -z ${text// /} ]] || fail "row $r outside the window is not blank: '$text'"
    else
      local leftText=${text:0:left}
      [[ -z ${leftText// /} ]] || fail "row $r left of the window: '$leftText'"
      local right=${text:$((left + 80))}
      [[ -z ${right// /} ]] || fail "row $r right of the window: '$right'"
    fi
  done
}

expect_no_window() {
  grep -q "Ostrevane" "$work/screen.txt" && fail "a window was drawn"
  grep -q "^quorlink: " "$work/screen.txt" || fail "no log line"
}

case $case_name in
  80x24|80x25|120x40)
    columns=${case_name%x*} rows=${case_name#*x}
    run "$columns" "$rows" TERM=xterm LANG=C.UTF-8
    capture
    expect_window "$columns" "$rows"
    ;;
  resize)
    run 80 25 TERM=xterm LANG=C.UTF-8
    capture
    expect_window 80 25
    for size in 120x40 80x24 100x30 60x20 80x25; do
      columns=${size%x*} rows=${size#*x}
      term resize-window -t window -x "$columns" -y "$rows"
      if ((columns < 80 || rows < 24)); then
        capture "at least 80x24"
        grep -q "Ostrevane" "$work/screen.txt" && fail "the window is still shown at $size"
      else
        sleep 0.5
        capture
        expect_window "$columns" "$rows"
      fi
    done
    ;;
  60x20)
    run 60 20 TERM=xterm LANG=C.UTF-8
    capture "^quorlink: "
    expect_no_window
    ;;
  dumb)
    run 80 25 TERM=dumb LANG=C.UTF-8
    capture "^quorlink: "
    expect_no_window
    ;;
  ascii)
    run 80 25 TERM=xterm LANG=C LC_ALL=C
    capture
    expect_window 80 25
    LC_ALL=C grep -q -P '[\x80-\xFF]' "$work/screen.txt" && fail "bytes above 127 on the screen"
    grep -q '\.\.\.\.\.\.\.\.\.\.\.\.\.\.\.\.' "$work/screen.txt" || fail "no ASCII shade"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2 ;;
esac
echo "PASS ($case_name)"
