#!/usr/bin/env bash
# Sets up and builds Quorlink, then sends a few files from one copy of the
# program to another over a simulated serial line at 115200 bps: no serial
# hardware needed. The receiving copy runs in the background; the sending
# copy shows its status window in this terminal (or runs without one when
# the output is not a terminal) and the files are compared afterwards.
#
#   scripts/demo.sh [BUILD_DIR]     (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build}

# Only the two programs the demo runs are built, not the tests.
scripts/setup.sh --packages
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target quorlink linesim
[[ $build == /* ]] || build=$repo/$build
quorlink=$build/bin/quorlink
linesim=$build/bin/linesim
speed=115200

src=$(mktemp -d /tmp/quorlink-demo-send-XXXXXX)
dst=$(mktemp -d /tmp/quorlink-demo-received-XXXXXX)
own=$(mktemp -d /tmp/quorlink-demo-XXXXXX)   # the line's devices and the receiver's messages
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$src" "$own"
}
trap cleanup EXIT

# A few files: this program's README, a block of random data, every byte
# value, and a log-like text made here.
cp README.md "$src/readme.md"
head -c 60000 /dev/urandom >"$src/random.bin"
for ((b = 0; b < 256; b++)); do printf "\\x$(printf %02x $b)"; done >"$src/bytes.bin"
for ((i = 1; i <= 400; i++)); do printf 'line %d of a generated log\r\n' "$i"; done >"$src/log.txt"

"$linesim" --speed "$speed" >"$own/line" 2>/dev/null &
pids+=($!)
for ((i = 0; i < 100; i++)); do
  line_a=$(awk '$1 == "A" {print $2}' "$own/line")
  line_b=$(awk '$1 == "B" {print $2}' "$own/line")
  [[ -n $line_a && -n $line_b ]] && break
  sleep 0.05
done
[[ -n ${line_a:-} && -n ${line_b:-} ]] || { echo "demo: the line simulator did not start" >&2; exit 1; }

echo "Line simulator at $speed bps between $line_a and $line_b"
(cd "$dst" && exec "$quorlink" rz "-P$line_b" "-S$speed" </dev/null >/dev/null 2>"$own/receiver.log") &
rz_pid=$!
pids+=("$rz_pid")

echo "Sending $(ls "$src" | wc -l) files from $src..."
sz_rc=0
"$quorlink" sz "-P$line_a" "-S$speed" "$src/*.*" || sz_rc=$?
rz_rc=0
wait "$rz_pid" || rz_rc=$?
pids=("${pids[@]:0:1}")

echo "Sender exit code $sz_rc, receiver exit code $rz_rc"
status=0
for f in "$src"/readme.md "$src"/random.bin "$src"/bytes.bin "$src"/log.txt; do
  name=$(basename "$f")
  if cmp -s "$f" "$dst/$name"; then
    printf '  %-12s %7d bytes  identical\n' "$name" "$(stat -c %s "$f")"
  else
    printf '  %-12s differs or is missing\n' "$name"
    status=1
  fi
done
((sz_rc == 0 && rz_rc == 0)) || status=1
if ((status == 0)); then
  echo "The received files are in $dst"
else
  echo "The transfer failed; what arrived is in $dst" >&2
  sed 's/^/  receiver: /' "$own/receiver.log" >&2
fi
exit "$status"
