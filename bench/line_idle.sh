#!/usr/bin/env bash
# Where the sender's direction of a paced line stands idle during one
# transfer: sz runs under strace (its writes only, with their times), and
# the line's busy time is rebuilt from each write's time and size at the
# line speed. The idle time is split into start-up (launch to the first
# byte), waits before data writes (the output pacing: the queue ran dry),
# waits before the short writes that answer the receiver (the protocol's
# turn-arounds) and the end (the last byte's end to the exit).
#
#   bench/line_idle.sh BUILD_DIR [BYTES] [SPEED] [random|text]
#
# Defaults: 1500000 bytes of random data at 115200 bps. Needs strace.
set -euo pipefail
build=$(realpath "$1")
bytes=${2:-1500000}
speed=${3:-115200}
kind=${4:-random}
work=$(mktemp -d /tmp/quorlink-idle-XXXXXX)
linesim_pid=
cleanup() {
  [[ -n $linesim_pid ]] && kill "$linesim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/dst"
if [[ $kind == random ]]; then
  head -c "$bytes" /dev/urandom >"$work/data.dat"
else
  (set +o pipefail; base64 -w 76 /dev/urandom | sed 's/$/\r/' | head -c "$bytes" >"$work/data.dat")
fi
"$build/bin/linesim" --counts --speed "$speed" >"$work/line.out" 2>"$work/line.err" &
linesim_pid=$!
for ((i = 0; i < 200; i++)); do
  a=$(awk '$1 == "A" {print $2}' "$work/line.out" 2>/dev/null || true)
  b=$(awk '$1 == "B" {print $2}' "$work/line.out" 2>/dev/null || true)
  [[ -n $a && -n $b ]] && break
  sleep 0.05
done
(cd "$work/dst" && exec "$build/bin/quorlink" rz "-P$b" "-S$speed" </dev/null >/dev/null \
  2>"$work/rz.log") &
rz_pid=$!
t0=$(date +%s.%N)
strace -ttt -e trace=write -o "$work/sz.trace" "$build/bin/quorlink" sz "-P$a" "-S$speed" \
  "$work/data.dat" </dev/null >/dev/null 2>"$work/sz.log" || echo "(sz failed)"
t1=$(date +%s.%N)
wait "$rz_pid" || echo "(rz failed)"
kill "$linesim_pid" 2>/dev/null || true
wait "$linesim_pid" 2>/dev/null || true
linesim_pid=
cmp -s "$work/data.dat" "$work/dst/data.dat" || echo "(the file arrived damaged)"
wire=$(sed -n 's/^A>B .*delivered=\([0-9]*\).*/\1/p' "$work/line.err")
echo "$bytes bytes of $kind data at $speed bps, load $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/sz.trace" "$t0" "$t1" "$speed" "$bytes" "$wire" <<'PY'
import re, sys
trace, t0, t1, bps, size, wire = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
byte = 10.0 / bps
# The line is the descriptor the most bytes went to.
writes, totals = [], {}
for text in open(trace):
    m = re.match(r'(\d+\.\d+) write\((\d+), .*\) = (\d+)$', text.strip())
    if m:
        fd, n = int(m.group(2)), int(m.group(3))
        writes.append((float(m.group(1)), fd, n))
        totals[fd] = totals.get(fd, 0) + n
line = max(totals, key=totals.get)
writes = [(t, n) for t, fd, n in writes if fd == line]
start = writes[0][0] - t0
free, pacing, turns, gaps = writes[0][0], 0.0, 0.0, []
for t, n in writes:
    if t > free:
        gaps.append((t - free, n))
        if n >= 100: pacing += t - free
        else: turns += t - free
    free = max(free, t) + n * byte
end = max(0.0, t1 - free)
elapsed = t1 - t0
achieved, bound = 100 * size * byte / elapsed, 100 * size / wire
print("elapsed %.1f ms; achieved %.3f %%, bound %.3f %%, gap %.3f points = %.1f ms idle" %
      (elapsed * 1000, achieved, bound, bound - achieved, (elapsed - wire * byte) * 1000))
for name, value in (("launch to the first byte", start), ("waits before data writes (pacing)", pacing),
                    ("waits before short answers (turn-arounds)", turns), ("last byte's end to the exit", end)):
    print("   %-44s %8.1f ms" % (name, value * 1000))
print("   largest waits: " + ", ".join("%.1f ms before %d bytes" % (g[0] * 1000, g[1]) for g in sorted(gaps, reverse=True)[:5]))
PY
