#!/usr/bin/env bash
# Compares builds of ugcheld_probe row by row: for each held-structure row,
# the CPU seconds of the call (the median of ROUNDS rounds, the builds
# alternating within each round), its instructions (callgrind, the
# collection toggled around the call alone) and its peak resident memory;
# then each build's figures over the first's.
#
#   bash bench/ugcheld_compare.sh [--only TEXT] [--rounds N] [LABEL=]BUILD_DIR ...
#
# BUILD_DIR is a build folder holding bench/ugcheld_probe; LABEL names its
# column (default: the tree's short commit). --only: the rows whose name
# holds TEXT (ugcheld_probe --list shows them); --rounds: 5 by default.
#
# Example (the heads of an issue's figures, then the head under work):
#   bash bench/ugcheld_compare.sh --only mb a3098b3=/tmp/old-a3098b3/build new=build
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

only=""
rounds=5
labels=()
bins=()
while [ $# -gt 0 ]; do
    case "$1" in
        --only) only="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        -h|--help) usage ;;
        -*) usage ;;
        *)
            if [[ "$1" == *=* ]]; then
                label="${1%%=*}"
                dir="${1#*=}"
            else
                dir="$1"
                label="$(git -C "$dir" rev-parse --short HEAD 2>/dev/null || basename "$dir")"
            fi
            bin="$dir/bench/ugcheld_probe"
            [ -x "$bin" ] || { echo "no $bin" >&2; exit 2; }
            labels+=("$label")
            bins+=("$(cd "$(dirname "$bin")" && pwd)/ugcheld_probe")
            shift ;;
    esac
done
[ ${#bins[@]} -gt 0 ] || usage
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

# A lower-case folder: the file layer writes model names in lower case.
work="$(mktemp -d /tmp/ugcheld-compare-XXXXXX)"
lower="$(echo "$work" | tr 'A-Z' 'a-z')"
[ "$lower" = "$work" ] || { mv "$work" "$lower"; work="$lower"; }
trap 'rm -rf "$work"' EXIT

mapfile -t rows < <("${bins[0]}" --list | { if [ -n "$only" ]; then grep -F -- "$only"; else cat; fi; })

# field NAME LINE: the value of NAME=.. in a probe's line.
field() { echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-22s' row
for l in "${labels[@]}"; do printf ' %12s %14s %12s' "$l-cpu" "$l-instr" "$l-peak"; done
echo
for row in "${rows[@]}"; do
    tag="$(echo "$row" | tr '/' '_')"
    declare -A cpus=()
    for ((r = 0; r < rounds; r++)); do
        for i in "${!bins[@]}"; do
            rm -rf "$work/$i-$tag"
            line="$("${bins[$i]}" --row "$row" --dir "$work/$i-$tag")"
            cpus[$i]+="$(field cpu "$line") "
            peaks[$i]="$(field peak "$line")"
        done
    done
    printf '%-22s' "$row"
    base_cpu="" base_ins=""
    for i in "${!bins[@]}"; do
        cpu="$(echo "${cpus[$i]}" | tr ' ' '\n' | sed '/^$/d' | median)"
        rm -rf "$work/$i-$tag"
        out="$work/cg.$i.$tag.out"
        valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
            "${bins[$i]}" --row "$row" --dir "$work/$i-$tag" >/dev/null 2>&1 || true
        ins="$(awk '/^(summary|totals):/ { print $2; exit }' "$out")"
        inss[$i]="$ins"
        [ -n "$base_cpu" ] || { base_cpu="$cpu"; base_ins="$ins"; }
        printf ' %12s %14s %12s' "$cpu" "$ins" "${peaks[$i]}"
        rm -rf "$work/$i-$tag"
    done
    echo
    if [ ${#bins[@]} -gt 1 ]; then
        printf '%-22s' "  over ${labels[0]}"
        for i in "${!bins[@]}"; do
            cpu="$(echo "${cpus[$i]}" | tr ' ' '\n' | sed '/^$/d' | median)"
            printf ' %12s %14s %12s' "$(awk -v a="$cpu" -v b="$base_cpu" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')" \
                "$(awk -v a="${inss[$i]}" -v b="$base_ins" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')" ""
        done
        echo
    fi
    unset cpus
done
