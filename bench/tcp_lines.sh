#!/usr/bin/env bash
# Throughput of quorlink over TCP on loopback, both directions, unthrottled,
# next to a plain socket copy of the same file in the same run.
#
#   bench/tcp_lines.sh QUORLINK [MEGABYTES] [RUNS]
#
# Prints the median of RUNS runs for each (default 64 MB, 3 runs).
set -uo pipefail
quorlink=$(realpath "$1")
megabytes=${2:-64}
runs=${3:-3}
work=$(mktemp -d /tmp/quorlink-tcpbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/dst"
head -c $((megabytes * 1048576)) /dev/urandom >"$work/src/data.bin"
bytes=$(stat -c %s "$work/src/data.bin")
now_ms() { date +%s%3N; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_listen() {
  local hex; hex=$(printf ':%04X' "$1")
  for ((i = 0; i < 200; i++)); do grep -q "0100007F$hex 00000000:0000 0A" /proc/net/tcp && return; sleep 0.01; done
}

# One timed run: "listener" first, then "connector"; prints milliseconds.
quorlink_run() {   # DIRECTION: rz-listens | sz-listens
  local port; port=$(free_port)
  rm -f "$work/dst/data.bin"
  local start end
  if [[ $1 == rz-listens ]]; then
    (cd "$work/dst" && exec "$quorlink" rz "-Plisten:$port" </dev/null >/dev/null 2>"$work/a.log") &
    local a=$!; wait_listen "$port"; start=$(now_ms)
    (cd "$work/src" && "$quorlink" sz "-Ptcp:127.0.0.1:$port" data.bin </dev/null >/dev/null 2>"$work/b.log")
  else
    (cd "$work/src" && exec "$quorlink" sz "-Plisten:$port" data.bin </dev/null >/dev/null 2>"$work/a.log") &
    local a=$!; wait_listen "$port"; start=$(now_ms)
    (cd "$work/dst" && "$quorlink" rz "-Ptcp:127.0.0.1:$port" </dev/null >/dev/null 2>"$work/b.log")
  fi
  wait "$a"
  end=$(now_ms)
  cmp -s "$work/src/data.bin" "$work/dst/data.bin" || { echo "FILES DIFFER" >&2; exit 1; }
  echo $((end - start))
}

plain_run() {
  local port; port=$(free_port)
  python3 - "$port" "$work/src/data.bin" "$work/dst/plain.bin" <<'PY'
import socket, sys, threading, time
port, src, dst = int(sys.argv[1]), sys.argv[2], sys.argv[3]
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port)); srv.listen(1)
def receive():
    c, _ = srv.accept()
    with open(dst, "wb") as f:
        while True:
            b = c.recv(1 << 16)
            if not b: break
            f.write(b)
t = threading.Thread(target=receive); t.start()
start = time.monotonic()
s = socket.create_connection(("127.0.0.1", port))
with open(src, "rb") as f:
    while True:
        b = f.read(1 << 16)
        if not b: break
        s.sendall(b)
s.close(); t.join()
print(int((time.monotonic() - start) * 1000))
PY
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rate() { awk -v b="$bytes" -v ms="$1" 'BEGIN {printf "%.1f MB/s", b / 1048576 / (ms / 1000)}'; }

for kind in rz-listens sz-listens plain; do
  for ((r = 0; r < runs; r++)); do
    if [[ $kind == plain ]]; then plain_run; else quorlink_run "$kind"; fi
  done | median >"$work/$kind.ms"
  ms=$(cat "$work/$kind.ms")
  case $kind in
    rz-listens) label="quorlink sz -Ptcp: -> rz -Plisten:" ;;
    sz-listens) label="quorlink sz -Plisten: -> rz -Ptcp:" ;;
    plain) label="plain socket copy (python3)      " ;;
  esac
  echo "$label  $megabytes MB  median of $runs: $ms ms  $(rate "$ms")"
done
