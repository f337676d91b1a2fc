#!/usr/bin/env bash
# picocom on one end of the line simulator with quorlink as its send and
# receive command (-P-), and quorlink rz or sz on the other end.
#
#   tests/picocom.sh CASE QUORLINK LINESIM
#
# CASE: send (picocom's C-a C-s runs quorlink sz -P-) or receive (C-a C-r
# runs quorlink rz -P-). Exits 77 when picocom is not installed. Prints
# picocom's command line and the result.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
command -v picocom >/dev/null || { echo "SKIP: picocom is not installed"; exit 77; }
command -v tmux >/dev/null || { echo "SKIP: tmux is not installed"; exit 77; }

work=$(mktemp -d /tmp/quorlink-picocom-XXXXXX)
mkdir -p "$work/src" "$work/dst"
socket=quorlink-picocom-$$
pids=()
term() { env -u TMUX tmux -S "$work/$socket" "$@"; }
cleanup() {
  local pid
  term kill-server 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL ($case_name): $*" >&2
  term capture-pane -p -t picocom 2>/dev/null | tail -n 15 >&2
  for log in "$work"/*.log; do echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; done
  exit 1
}
# wait_for TEXT SECONDS: until the pane shows TEXT.
wait_for() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    term capture-pane -p -t picocom 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the terminal never showed \"$1\""
}

"$linesim" --speed 115200 >"$work/linesim.out" 2>"$work/linesim.log" &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  line_a=$(awk '$1 == "A" {print $2}' "$work/linesim.out")
  line_b=$(awk '$1 == "B" {print $2}' "$work/linesim.out")
  [[ -n $line_a && -n $line_b ]] && break
  sleep 0.05
done
[[ -n ${line_b:-} ]] || fail "linesim printed no devices"

head -c 100000 /dev/urandom >"$work/src/one.bin"
head -c 45678 /dev/urandom >"$work/src/two.bin"

picocom_line="picocom -b 115200 --send-cmd '$quorlink sz -P-' --receive-cmd '$quorlink rz -P-' $line_a"
echo "picocom: $picocom_line"
if [[ $case_name == send ]]; then
  (cd "$work/dst" && exec "$quorlink" rz "-P$line_b" </dev/null >"$work/other.out" 2>"$work/other.log") &
  start_dir=$work/src
else
  (cd "$work/src" && exec "$quorlink" sz "-P$line_b" one.bin two.bin </dev/null >"$work/other.out" 2>"$work/other.log") &
  start_dir=$work/dst
fi
other=$!
pids+=("$other")

term new-session -d -s picocom -x 100 -y 30 -c "$start_dir" "$picocom_line; sleep 30" || fail "no tmux"
wait_for "Terminal ready" 10
started=$(date +%s%3N)
if [[ $case_name == send ]]; then
  term send-keys -t picocom C-a C-s
  wait_for "*** file:" 10
  term send-keys -t picocom "one.bin two.bin" Enter
else
  term send-keys -t picocom C-a C-r
  wait_for "*** file:" 10
  term send-keys -t picocom Enter
fi
for ((i = 0; i < 1200; i++)); do kill -0 "$other" 2>/dev/null || break; sleep 0.05; done
wait "$other"
code=$?
ended=$(date +%s%3N)
wait_for "*** exit status: 0 ***" 20
[[ $code == 0 ]] || fail "the other quorlink ended with $code"
for f in one.bin two.bin; do
  cmp "$work/src/$f" "$work/dst/$f" || fail "$f differs"
done
term send-keys -t picocom C-a C-x
echo "picocom $case_name: 2 files, 145678 bytes identical in $((ended - started)) ms (linesim at 115200 bps)"
