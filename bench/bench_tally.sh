#!/usr/bin/env bash
# The 120-house tally: darvik-cli against the LibreOffice reference run, side by side.
#
# usage: bench/bench_tally.sh [RUNS]      (from the repository; needs a built build/bin/darvik-cli,
#                                          libreoffice-calc, python3-uno and /usr/bin/time)
# Environment: SHARED (default ../shared), BUILD (default build), TYPE (default moku), THREADS
# (darvik-cli's threads for the houses, as DARVIK_TALLY_THREADS; default: the machine's choice).
# Reports the tally time of each (LibreOffice start-up excluded, as its script measures it;
# darvik-cli's includes its process start), their ratio, darvik-cli's peak memory, and whether
# both tallies agree with each other and with the stored expected result.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
shared=${SHARED:-../shared}
build=${BUILD:-build}
type=${TYPE:-moku}
[ -n "${THREADS:-}" ] && export DARVIK_TALLY_THREADS=$THREADS
program="$shared/samples/program"
houses="$shared/bench/houses-120"
expected="$shared/bench/expected-$type.csv"
cli="$build/bin/darvik-cli"
for need in "$cli" "$program/NDarvik.xls" "$houses" "$shared/tools/lo_tally.py" /usr/bin/time; do
  [ -e "$need" ] || { echo "bench_tally: missing $need" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "houses: $(ls "$houses" | grep -c xls) in $houses, type $type, $(nproc) cores, threads ${DARVIK_TALLY_THREADS:-default}"

# LibreOffice, the reference (one run: it takes seconds).
lo_out=$(/usr/bin/python3 "$shared/tools/lo_tally.py" "$program" "$type" "$houses" --csv "$work/lo.csv")
lo_s=$(echo "$lo_out" | sed -n 's/^elapsed_s=\([0-9.]*\).*/\1/p')
echo "LibreOffice: ${lo_s} s"

# darvik-cli: RUNS runs, the median wall time and the largest peak resident set.
times=()
peak_kb=0
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$cli" tally --program-dir "$program" --type "$type" \
    --folder "$houses" --csv "$work/darvik.csv" 2>"$work/stderr.txt" >/dev/null || {
    echo "darvik-cli failed:" >&2; tail -5 "$work/stderr.txt" >&2; exit 1; }
  end=$(date +%s%N)
  # Wall time to the millisecond (time -v rounds to 10 ms); its peak resident set.
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", (e - s) / 1e9 }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  times+=("$wall")
  [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
done
median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
echo "darvik-cli: median ${median} s of ${runs} runs (${times[*]}), peak memory $((peak_kb / 1024)) MB"
awk -v lo="$lo_s" -v d="$median" 'BEGIN { if (d > 0) printf "ratio: %.0f times faster than LibreOffice (target: 100)\n", lo / d }'
[ $((peak_kb / 1024)) -lt 100 ] && echo "memory: below 100 MB" || echo "memory: ABOVE 100 MB"

# The same answer from both, house by house (compared as numbers: the reference prints 17
# digits), old and new totals apart. They differ for two reasons, both Excel's rounding
# (ROUND(3170*1.15,0): a unit in the last place below a half, which LibreOffice rounds down and
# Excel and darvik round up):
# - new totals: darvik recalculates with the new table, as LibreOffice does;
# - old totals: the reference reads the total the file stored (computed by LibreOffice when the
#   houses were made), darvik recalculates it; darvik reports exactly these houses as stale
#   stored totals (--report), which the script checks.
compare() {  # LABEL FILE
  local label=$1 file=$2
  if [ "$(wc -l <"$file")" != "$(wc -l <"$work/darvik.csv")" ]; then
    echo "results: DIFFER from $label in the number of houses"; return
  fi
  local old new both
  old=$(paste -d, "$file" "$work/darvik.csv" | awk -F, '$1 == $4 && $2 + 0 != $5 + 0 { printf "%s ", $1 }')
  new=$(paste -d, "$file" "$work/darvik.csv" | awk -F, '$1 == $4 && $3 + 0 != $6 + 0 { printf "%s ", $1 }')
  both=$(paste -d, "$file" "$work/darvik.csv" | awk -F, '$1 != $4 || $2 + 0 != $5 + 0 || $3 + 0 != $6 + 0' | wc -l)
  if [ "$both" = 0 ]; then
    echo "results: equal $label ($(wc -l <"$file") houses)"; return
  fi
  echo "results: differ from $label in $both houses:" \
    "old total in $(echo $old | wc -w) (${old% }), new total in $(echo $new | wc -w) (${new% })"
  paste -d, "$file" "$work/darvik.csv" | awk -F, '$1 != $4 { print "  names differ: " $1 " / " $4 }'
  local stale
  stale=$(grep '^stale-total,' "$work/report.csv" | cut -d, -f2 | sed 's|.*/||; s|\.xls$||' | sort | tr '\n' ' ')
  if [ "$(echo $old | tr ' ' '\n' | sort | tr '\n' ' ')" = "$stale" ]; then
    echo "  old totals: exactly the houses darvik reports as stale stored totals"
  else
    echo "  old totals: NOT the houses darvik reports as stale stored totals ($stale)"
  fi
}
# darvik-cli's CSV has a header and a rate column; the comparison takes name,old,new.
"$cli" tally --program-dir "$program" --type "$type" --folder "$houses" --csv "$work/darvik.csv" \
  --report "$work/report.csv" 2>/dev/null >/dev/null
tail -n +2 "$work/darvik.csv" | cut -d, -f1-3 >"$work/darvik3.csv"
mv "$work/darvik3.csv" "$work/darvik.csv"
compare LibreOffice "$work/lo.csv"
if [ -f "$expected" ]; then compare "$expected" "$expected"; fi
# For scale: loading and fully recalculating the same files, one process.
if "$cli" check "$program/NDarvik.xls" >/dev/null 2>&1; then
  start=$(date +%s.%N)
  "$cli" check "$program/NDarvik.xls" "$program/$type"H12.xls "$houses"/*.xls >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v d="$median" 'BEGIN { printf "load + full recalculation of the same files: %.4f s (tally / that: %.2f)\n", e - s, d / (e - s) }'
fi
