#!/usr/bin/env bash
# What each side of an unthrottled transfer costs per subpacket: system
# calls on the line (strace) and instructions (valgrind's callgrind, which counts
# the same on a loaded machine), for a random and a text file sent through
# linesim with -S2000000000, as in section 1 of scripts/bench.sh.
#
#   bench/line_costs.sh BUILD_DIR [MEGABYTES]
#
# BUILD_DIR holds bin/quorlink and bin/linesim (any build, an older one
# too); MEGABYTES defaults to 4. Needs strace and valgrind.
set -euo pipefail
build=$(realpath "$1")
megabytes=${2:-4}
quorlink=$build/bin/quorlink
linesim=$build/bin/linesim
subpackets=$((megabytes * 1024))  # of 1024 bytes on a clean unthrottled line
work=$(mktemp -d /tmp/quorlink-costs-XXXXXX)
linesim_pid=
cleanup() {
  [[ -n $linesim_pid ]] && kill "$linesim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# run KIND SIDE TOOL...: one transfer of $work/KIND.dat with SIDE run under TOOL.
run() {
  local kind=$1 side=$2 a b i rz_pid
  shift 2
  rm -rf "$work/dst" && mkdir -p "$work/dst"
  "$linesim" >"$work/line.out" 2>/dev/null &
  linesim_pid=$!
  for ((i = 0; i < 200; i++)); do
    a=$(awk '$1 == "A" {print $2}' "$work/line.out" 2>/dev/null || true)
    b=$(awk '$1 == "B" {print $2}' "$work/line.out" 2>/dev/null || true)
    [[ -n $a && -n $b ]] && break
    sleep 0.05
  done
  local rz_tool=() sz_tool=()
  if [[ $side == rz ]]; then rz_tool=("$@"); else sz_tool=("$@"); fi
  (cd "$work/dst" && exec "${rz_tool[@]}" "$quorlink" rz "-P$b" -S2000000000 \
    </dev/null >/dev/null 2>"$work/rz.log") &
  rz_pid=$!
  "${sz_tool[@]}" "$quorlink" sz "-P$a" -S2000000000 "$work/$kind.dat" </dev/null >/dev/null \
    2>"$work/sz.log" || echo "   (sz failed)"
  wait "$rz_pid" || echo "   (rz failed)"
  kill "$linesim_pid" 2>/dev/null || true
  wait "$linesim_pid" 2>/dev/null || true
  linesim_pid=
  cmp -s "$work/$kind.dat" "$work/dst/$kind.dat" || echo "   (the file arrived damaged)"
}

head -c $((megabytes * 1048576)) /dev/urandom >"$work/random.dat"
(set +o pipefail; base64 -w 76 /dev/urandom | sed 's/$/\r/' | head -c $((megabytes * 1048576)) \
  >"$work/text.dat")
echo "$quorlink, ${megabytes} MiB ($subpackets subpackets), load $(cut -d' ' -f1-3 /proc/loadavg)"
# counts TRACE: system calls on the line (the descriptor opened on
# /dev/pts/N) per subpacket, each with the failed ones in brackets, then
# the file's reads or writes.
counts() {
  awk -v n="$subpackets" '
    { sub(/^[0-9]+ +/, "") }
    /^openat\(.*"\/dev\/pts\/[0-9]+"/ { split($0, r, "= "); line = r[2] + 0 }
    /^(read|write|ioctl|poll|ppoll)\(/ {
      name = substr($0, 1, index($0, "(") - 1)
      fd = substr($0, index($0, "(") + 1) + 0
      if (name ~ /poll/) fd = line  # the waits are for the line
      key = (fd == line ? "line " : "other ") name
      calls[key]++
      if ($0 ~ /= -1 /) failed[key]++
    }
    END {
      for (k in calls) if (k ~ /^line/)
        printf "%s %.2f (%.2f), ", substr(k, 6), calls[k] / n, failed[k] / n
      printf "file %.2f", (calls["other read"] + calls["other write"]) / n
    }' "$1"
}

for kind in random text; do
  echo "-- $kind: system calls on the line per subpacket (failed ones in brackets), the file's"
  echo "   reads or writes, and instructions per subpacket"
  for side in sz rz; do
    run "$kind" "$side" strace -f -e trace=read,write,ioctl,poll,ppoll,openat -o "$work/$side.trace"
    run "$kind" "$side" valgrind --tool=callgrind --callgrind-out-file="$work/$side.cg"
    instructions=$(callgrind_annotate "$work/$side.cg" 2>/dev/null |
      sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,)
    printf '   %s: %s; %.0f instructions\n' "$side" "$(counts "$work/$side.trace")" \
      "$(awk -v i="$instructions" -v n="$subpackets" 'BEGIN { print i / n }')"
  done
done
