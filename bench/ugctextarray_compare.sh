#!/usr/bin/env bash
# Compares two builds of ugctextarray_bench on its table B (a million texts of
# 8 bytes read back from a tag): for each form and array kind, the two
# binaries run alternately (first, second, first, ...) RUNS times each, every
# run a fresh process pinned to one core, and the medians are printed side by
# side with the second's CPU over the first's.
#
#   bash bench/ugctextarray_compare.sh FIRST SECOND [RUNS] [FORM:KIND ...]
#
# RUNS defaults to 7; FORM is named, numbered or compact, KIND counted, xarray
# or chunked (default: all nine). CORE (default 5) names the core; CORE= runs
# unpinned. Each binary writes its own model files into a temporary folder,
# then reads each once untimed (the page cache warm) before the timed runs.
set -euo pipefail

usage() {
  echo "usage: bash $0 FIRST SECOND [RUNS] [FORM:KIND ...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
first="$(realpath "$1")"
second="$(realpath "$2")"
shift 2
[ -x "$first" ] && [ -x "$second" ] || { echo "not executable: $first or $second" >&2; exit 2; }
runs=7
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  runs="$1"
  shift
fi
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for form in named numbered compact; do
    for kind in counted xarray chunked; do
      cases+=("$form:$kind")
    done
  done
fi
core="${CORE-5}"
pin=()
[ -n "$core" ] && pin=(taskset -c "$core")

work="$(mktemp -d "${TMPDIR:-/tmp}/utcompare-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/first" "$work/second"

# One run: prints "cpu vmpeak_kb hwm_kb check" or fails.
one() {
  local bin="$1" dir="$2" form="$3" kind="$4" line
  line="$("${pin[@]}" "$bin" --b "$form" "$kind" --times 1 --dir "$dir" | grep "^b $form $kind ")" ||
    { echo "run failed: $bin --b $form $kind" >&2; return 1; }
  awk '{ for (i = 4; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
         print v["cpu"], v["vmpeak"], v["hwm"], v["check"] }' <<<"$line"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "B: median of $runs alternating runs each${core:+, pinned to core $core}"
echo "  first:  $first"
echo "  second: $second"
printf '%-9s %-8s %8s %8s %7s %10s %10s %10s %10s %s\n' form kind "cpu 1" "cpu 2" "2/1" \
  "VmPeak+1" "VmPeak+2" "VmHWM+1" "VmHWM+2" "check 1/2"
for c in "${cases[@]}"; do
  form="${c%%:*}"
  kind="${c#*:}"
  one "$first" "$work/first" "$form" "$kind" >/dev/null
  one "$second" "$work/second" "$form" "$kind" >/dev/null
  : >"$work/r1"
  : >"$work/r2"
  for ((r = 0; r < runs; ++r)); do
    one "$first" "$work/first" "$form" "$kind" >>"$work/r1"
    one "$second" "$work/second" "$form" "$kind" >>"$work/r2"
  done
  for n in 1 2; do
    declare "cpu$n=$(cut -d' ' -f1 "$work/r$n" | median)"
    declare "peak$n=$(cut -d' ' -f2 "$work/r$n" | median | awk '{ printf "%.1f", $1 / 1024 }')"
    declare "hwm$n=$(cut -d' ' -f3 "$work/r$n" | median | awk '{ printf "%.1f", $1 / 1024 }')"
    declare "check$n=$(grep -qv ' ok$' "$work/r$n" && echo FAILED || echo ok)"
  done
  ratio="$(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN { printf (a > 0 ? "%.2f" : "-"), b / a }')"
  printf '%-9s %-8s %8.3f %8.3f %7s %10s %10s %10s %10s %s\n' "$form" "$kind" "$cpu1" "$cpu2" \
    "$ratio" "$peak1" "$peak2" "$hwm1" "$hwm2" "$check1/$check2"
done
echo "(cpu: seconds of the read; VmPeak+/VmHWM+: MB the read added)"
