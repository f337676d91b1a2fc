#!/usr/bin/env bash
# Uploads through a relay that acts on ssh's escapes (tools/ssh_escape_relay.py):
# "~." right behind a newline ends its session, "~~" and its other commands
# change the data. The files hold those sequences behind every kind of
# newline, so a sender that lets a newline go out bare fails at once.
#
#   tests/ssh_escape.sh CASE QUORLINK LINESIM
#
# CASE:
#   stdio       quorlink sz -P- | relay | quorlink rz -P- on the relay's
#               terminal, 20 MiB of seeded random data
#   seven-bit   the same, 4 MiB, with the relay reading 7 bits of each byte
#               as cu or rlogin does on a line with parity (0x8D is a CR)
#   wrap        quorlink wrap runs the relay (as "wrap ssh host"), the far
#               shell's quorlink rz -P- receives the 20 MiB the user picks,
#               in tmux
# E2E_KEEP=1 keeps the files and the logs.
set -uo pipefail

case_name=$1
quorlink=$(realpath "$2")
bin=$(dirname "$quorlink")
relay=$(realpath "$(dirname "$0")/../tools/ssh_escape_relay.py")
work=$(mktemp -d /tmp/quorlink-ssh-escape-XXXXXX)
mkdir -p "$work/near" "$work/far"
tmux_session=quorlink-ssh-escape-$$
sender_pid=

term() { env -u TMUX tmux -S "$work/$tmux_session" "$@"; }
cleanup() {
  term kill-server 2>/dev/null
  [[ -n $sender_pid ]] && kill "$sender_pid" 2>/dev/null && wait "$sender_pid" 2>/dev/null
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
    [[ -s $log ]] || continue
    echo "--- $(basename "$log")" >&2
    tail -n 12 "$log" >&2
  done
  [[ $case_name == wrap ]] && term capture-pane -p -t t >&2 2>/dev/null
  exit 1
}

# make_file PATH MEBIBYTES SEQUENCES: seeded random bytes with each of the
# escape sequences (Python bytes literals, split by spaces) planted at a
# handful of places, the first of them early.
make_file() {
  python3 - "$@" <<'PY'
import ast, random, sys
path, mib, sequences = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
r = random.Random(22)
data = bytearray(r.randbytes(mib << 20))
at = 4096
for i, text in enumerate(sequences * 4):
    planted = ast.literal_eval("b'" + text + "'")
    data[at:at + len(planted)] = planted
    at = (at * 7 + 360_000 + i * 101) % (len(data) - 16)
open(path, "wb").write(data)
PY
}

# upload_through_relay SWITCHES...: sz -P- on one pair of pipes, the relay
# on the other end with rz -P- on its terminal.
upload_through_relay() {
  mkfifo "$work/up" "$work/down"
  # Both sides open "up" first, so neither waits for the other; sz has no
  # controlling terminal, so it runs headless as under ssh.
  (cd "$work/near" && exec setsid -w "$quorlink" sz -P- data.bin >"$work/up" <"$work/down" \
    2>"$work/sz.log") &
  sender_pid=$!
  local started
  started=$(date +%s%3N)
  (cd "$work/far" && exec python3 "$relay" "$@" -- sh -c "exec '$quorlink' rz -P- 2>'$work/rz.log'") \
    <"$work/up" >"$work/down" 2>"$work/relay.log"
  relay_rc=$?
  wait "$sender_pid"
  sender_rc=$?
  sender_pid=
  echo "$(stat -c %s "$work/near/data.bin") bytes in $(($(date +%s%3N) - started)) ms"
  grep -q "^escape" "$work/relay.log" && fail "the relay saw ssh's escapes: $(head -3 "$work/relay.log")"
  [[ $relay_rc == 0 ]] || fail "the relay (with rz) ended with $relay_rc"
  [[ $sender_rc == 0 ]] || fail "sz -P- ended with $sender_rc"
  cmp "$work/near/data.bin" "$work/far/data.bin" || fail "the file arrived damaged"
}

# Behind CR, LF and their high-bit forms: the disconnect, "~~" (one "~"
# would be lost) and commands.
tilde_sequences='\r~. \n~. \r\n~. \r~~ \n~C \r~? \n~\x1a \x8d~. \x8a~. \x8a~~ \x8d\xfe.'

case $case_name in
  stdio)
    make_file "$work/near/data.bin" 20 "$tilde_sequences"
    upload_through_relay
    ;;
  seven-bit)
    make_file "$work/near/data.bin" 4 "$tilde_sequences"
    upload_through_relay --seven-bit
    ;;
  wrap)
    make_file "$work/near/data.bin" 20 "$tilde_sequences"
    source "$(dirname "${BASH_SOURCE[0]}")/tmux_screen.sh"
    term new-session -d -s t -x 100 -y 30 \
      "cd '$work/near' && PATH='$bin':\$PATH '$quorlink' wrap sh -c \
        \"exec python3 '$relay' -- bash --norc 2>'$work/relay.log'\"; echo wrap-exit=\$?; sleep 30"
    wait_for 'bash-'
    keys "cd '$work/far'; PS1='far\$ '" Enter
    wait_for 'far$'
    # Shown as far-rz-1EXIT once it ran (not in the typed line).
    keys "quorlink rz -P- 2>'$work/rz.log'; echo far-rz-\$((\$? + 10))" Enter
    answer_box "Files to send" C-u "data.bin" Enter
    for ((i = 0; i < 1000; i++)); do
      screen | grep -qF "far-rz-1" && break
      screen | grep -qF "wrap-exit=" && fail "the session ended during the upload"
      sleep 0.1
    done
    wait_for "far-rz-10" 1
    grep -q "^escape" "$work/relay.log" && fail "the relay saw ssh's escapes: $(head -3 "$work/relay.log")"
    cmp "$work/near/data.bin" "$work/far/data.bin" || fail "the file arrived damaged"
    # The session goes on, and ends as the user ends it.
    keys "echo ok-\$((6*7))" Enter
    wait_for "ok-42"
    keys "exit 3" Enter
    wait_for "wrap-exit=3"
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac
echo "PASS ($case_name)"
