#!/usr/bin/env bash
# Soak: many runs of a five-file batch between two real quorlink processes
# over a harsh line, the receiver killed and started again with -EA in a
# third of them. A run may fail; no run may end with exit code 0 while a
# file is missing, short or different.
#
#   tests/soak.sh QUORLINK LINESIM [RUNS [AT_ONCE]]
#
# Prints one line per run and a summary; exits 1 when any run lied. Takes
# several minutes (it is not part of the default test run). SOAK_SPEED,
# SOAK_FAULTS and SOAK_LIMIT (seconds a run may take) change the line.
set -uo pipefail

if [[ ${1:-} != run ]]; then
  quorlink=$(realpath "$1")
  linesim=$(realpath "$2")
  runs=${3:-24}
  at_once=${4:-8}
  out=$(mktemp -d /tmp/quorlink-soak-XXXXXX)
  t0=$(date +%s)
  for ((n = 1; n <= runs; n++)); do
    while (($(jobs -rp | wc -l) >= at_once)); do sleep 0.5; done
    bash "${BASH_SOURCE[0]}" run "$n" "$quorlink" "$linesim" >"$out/$n.txt" 2>"$out/$n.err" &
  done
  wait
  printf '%-4s %-8s %-3s %-3s %-7s %-13s %-30s %s\n' run restart sz rz seconds faults files verdict
  cat $(for ((n = 1; n <= runs; n++)); do echo "$out/$n.txt"; done)
  completed=$(cat "$out"/*.txt | grep -c ' completed$')
  lies=$(cat "$out"/*.txt | grep -c ' LIE$')
  corrupt=$(cat "$out"/*.txt | grep -c ' corrupt$')
  restarted=$(awk '$2 == "yes"' "$out"/*.txt | wc -l)
  echo "$completed of $runs runs completed ($restarted with the receiver started again);" \
    "$lies ended with exit code 0 and a file missing, short or different;" \
    "$corrupt failed leaving a file that is not a beginning of its original;" \
    "$(($(date +%s) - t0)) s in all"
  rm -rf "$out"
  ((lies == 0 && corrupt == 0))
  exit
fi

# One run: tests/soak.sh run N QUORLINK LINESIM
n=$2
source "$(dirname "${BASH_SOURCE[0]}")/end_to_end.sh" "soak-$n" "$3" "$4"
speed=${SOAK_SPEED:-115200}
limit=${SOAK_LIMIT:-400}
read -r -a faults <<<"${SOAK_FAULTS:---bit-errors 1e-4 --drop 3e-4 --noise 3e-4 --burst-every 8000 --burst-length 32}"

sizes=(1000 8000 30000 50000 3000)
for ((i = 0; i < 5; i++)); do
  seeded_bytes "${sizes[i]}" $((n * 10 + i)) >"$src/f$i.bin"
  touch -d "2023-0$((i + 1))-0$((i + 2)) 10:20:3$i" "$src/f$i.bin"
done
total=0
for s in "${sizes[@]}"; do total=$((total + s)); done

# running PID: whether it still runs; finish PID: sets rc to its exit
# code, or to 124 when it did not end before the run's limit.
running() { kill -0 "$1" 2>/dev/null; }
finish() {
  while running "$1" && (($(now_ms) < deadline)); do sleep 0.2; done
  if running "$1"; then
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
    rc=124
  else
    wait "$1"
    rc=$?
  fi
}
on_disk() { cat "$dst"/*.bin 2>/dev/null | wc -c; }

t0=$(now_ms)
deadline=$((t0 + limit * 1000))
start_line --speed "$speed" --grace 20000 --seed "$n" "${faults[@]}"
start_receiver "-S$speed"
"$quorlink" sz "-P$line_a" "-S$speed" "$src"/f*.bin </dev/null >"$work/sz.out" 2>"$work/sz.log" &
sz_pid=$!
pids+=("$sz_pid")

restart=no
if ((n % 3 == 0)); then
  # Killed somewhere in the batch: at a third, a half or two thirds of it.
  at=$((total * (n % 9 == 0 ? 1 : n % 9 == 3 ? 2 : 3) / 4 - 5000))
  while running "$rz_pid" && (($(on_disk) < at)) && (($(now_ms) < deadline)); do sleep 0.1; done
  if running "$rz_pid"; then
    restart=yes
    { kill -KILL "$rz_pid"; wait "$rz_pid"; } 2>/dev/null
    mv "$work/rz.log" "$work/rz1.log"
    sleep 0.3
    start_receiver "-S$speed" -EA
  fi
fi
finish "$rz_pid"; rz_rc=$rc
finish "$sz_pid"; sz_rc=$rc
kill "$line_pid" 2>/dev/null; wait "$line_pid" 2>/dev/null
seconds=$(awk -v a="$t0" -v b="$(now_ms)" 'BEGIN { printf "%.0f", (b - a) / 1000 }')

files=() whole=1
for ((i = 0; i < 5; i++)); do
  got=$dst/f$i.bin
  if [[ ! -f $got ]]; then
    files+=(missing); whole=0
  elif cmp -s "$src/f$i.bin" "$got"; then
    files+=(ok)
  elif (($(stat -c %s "$got") < sizes[i])) && cmp -s -n "$(stat -c %s "$got")" "$src/f$i.bin" "$got"; then
    files+=(short); whole=0
  else
    files+=(DIFFERENT); whole=0
  fi
done
list=$(IFS=,; echo "${files[*]}")
if ((whole)) && [[ $sz_rc == 0 && $rz_rc == 0 ]]; then
  verdict=completed
elif ((!whole)) && [[ $sz_rc == 0 || $rz_rc == 0 ]]; then
  verdict=LIE
  E2E_KEEP=1
elif [[ " ${files[*]} " == *" DIFFERENT "* ]]; then
  verdict=corrupt   # failed, and left a file that is not a beginning of the original
  E2E_KEEP=1
else
  verdict=failed
fi
# The faults the line made, each way: flipped bits, lost and inserted bytes.
hits() {
  echo $(($(line_count "$1" bits) + $(line_count "$1" dropped) + $(line_count "$1" inserted)))
}
printf '%-4s %-8s %-3s %-3s %-7s %-13s %-30s %s\n' "$n" "$restart" "$sz_rc" "$rz_rc" "$seconds" \
  "$(hits 'A>B')/$(hits 'B>A')" "$list" "$verdict"
