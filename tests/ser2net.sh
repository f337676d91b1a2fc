#!/usr/bin/env bash
# ser2net in raw mode on one end of the line simulator, configured with the
# README's YAML lines, quorlink over TCP through it, and quorlink rz or sz
# on the line's other end.
#
#   tests/ser2net.sh CASE QUORLINK LINESIM
#
# CASE: send (quorlink sz -Ptcp: -S115200, paced for the serial port behind
# the server), receive (quorlink rz -Ptcp:) or old-form (send, with the
# README's ser2net.conf line instead of the YAML). Exits 77 when ser2net is
# not installed. ser2net runs in the foreground on a temporary configuration
# and takes no lock file.
set -uo pipefail

case_name=$1
[[ $case_name =~ ^(send|receive|old-form)$ ]] || { echo "unknown case $case_name" >&2; exit 2; }
quorlink=$(realpath "$2")
linesim=$(realpath "$3")
command -v ser2net >/dev/null || { echo "SKIP: ser2net is not installed"; exit 77; }

work=$(mktemp -d /tmp/quorlink-ser2net-XXXXXX)
mkdir -p "$work/src" "$work/dst" "$work/lock"
pids=()
server=
# ser2net with a port it could not set up takes a second SIGTERM to end.
stop_server() {
  local i
  for ((i = 0; i < 200; i++)); do
    kill -0 "$server" 2>/dev/null || break
    ((i % 20 == 0)) && kill "$server" 2>/dev/null
    sleep 0.05
  done
  kill -KILL "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
}
cleanup() {
  local pid
  [[ -n $server ]] && stop_server
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL ($case_name): $*" >&2
  for log in "$work"/*.log; do echo "--- $(basename "$log")" >&2; tail -n 15 "$log" >&2; done
  exit 1
}
# listening PORT: whether some socket listens on TCP port PORT.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port=":$hex" 'FNR > 1 && $4 == "0A" && substr($2, length($2) - 4) == port {found = 1}
                       END {exit !found}' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# The line stays up after a side closes: the case ends with both sides done.
"$linesim" --speed 115200 --grace 600000 >"$work/linesim.out" 2>"$work/linesim.log" &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  line_a=$(awk '$1 == "A" {print $2}' "$work/linesim.out" 2>/dev/null)
  line_b=$(awk '$1 == "B" {print $2}' "$work/linesim.out" 2>/dev/null)
  [[ -n $line_a && -n $line_b ]] && break
  sleep 0.05
done
[[ -n ${line_b:-} ]] || fail "linesim printed no devices"

# A port that nothing listens on, and ser2net listening on it; another port
# when something took it meanwhile.
for ((try = 0; try < 5; try++)); do
  [[ -n $server ]] && break
  port=$((20000 + RANDOM % 40000))
  listening "$port" && continue
  if [[ $case_name == old-form ]]; then
    config=$work/ser2net.conf
    echo "$port:raw:0:$line_a:115200 8DATABITS NONE 1STOPBIT LOCAL" >"$config"
  else
    config=$work/ser2net.yaml
    cat >"$config" <<EOF
connection: &board
  accepter: tcp,$port
  connector: serialdev,$line_a,115200n81,local
EOF
  fi
  ser2net -n -d -u -c "$config" >"$work/ser2net.log" 2>&1 &
  server=$!
  for ((i = 0; i < 400; i++)); do
    listening "$port" && break
    grep -q "Unable to startup" "$work/ser2net.log" && break
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  if ! listening "$port" || grep -q "Unable to startup" "$work/ser2net.log"; then
    stop_server
  fi
done
[[ -n $server ]] || fail "ser2net never listened"
echo "ser2net $(ser2net -v 2>&1 | awk '{print $NF}'): $(tr '\n' ' ' <"$config")"

head -c 100000 /dev/urandom >"$work/src/one.bin"
head -c 45678 /dev/urandom >"$work/src/two.bin"

export QUORLINK_LOCK_DIR=$work/lock
if [[ $case_name == send || $case_name == old-form ]]; then
  (cd "$work/dst" && exec "$quorlink" rz "-P$line_b" </dev/null >"$work/serial.out" 2>"$work/serial.log") &
  serial=$!
  started=$(date +%s%3N)
  (cd "$work/src" && exec "$quorlink" sz "-Ptcp:127.0.0.1:$port" -S115200 one.bin two.bin \
    </dev/null >"$work/network.out" 2>"$work/network.log") &
  network=$!
else
  (cd "$work/src" && exec "$quorlink" sz "-P$line_b" one.bin two.bin \
    </dev/null >"$work/serial.out" 2>"$work/serial.log") &
  serial=$!
  started=$(date +%s%3N)
  (cd "$work/dst" && exec "$quorlink" rz "-Ptcp:127.0.0.1:$port" \
    </dev/null >"$work/network.out" 2>"$work/network.log") &
  network=$!
fi
pids+=("$serial" "$network")
# The transfer takes 13 seconds at 115200 bps; a receiver's closing
# exchange waits up to 10 more for a sender that has gone.
for ((i = 0; i < 1200; i++)); do kill -0 "$network" 2>/dev/null || break; sleep 0.05; done
kill -0 "$network" 2>/dev/null && fail "quorlink over TCP is still running after a minute"
wait "$network"
network_code=$?
ended=$(date +%s%3N)
for ((i = 0; i < 600; i++)); do kill -0 "$serial" 2>/dev/null || break; sleep 0.05; done
kill -0 "$serial" 2>/dev/null && fail "quorlink on the line is still running 30 seconds later"
wait "$serial"
serial_code=$?
[[ $network_code == 0 ]] || fail "quorlink over TCP ended with $network_code"
[[ $serial_code == 0 ]] || fail "quorlink on the line ended with $serial_code"
for f in one.bin two.bin; do
  cmp "$work/src/$f" "$work/dst/$f" || fail "$f differs"
done
grep -h "2 files" "$work/network.log"
echo "ser2net $case_name: 2 files, 145678 bytes identical, quorlink over TCP done in $((ended - started)) ms (linesim at 115200 bps)"
