#!/usr/bin/env bash
# Compares builds of ugcwhole_bench row by row: for each whole-file write
# row, the instructions of the call alone (callgrind, the collection toggled
# around it) and its system calls (strace -f, the calls between the row's two
# marks), each build on the files it writes itself. Then each build's
# figures over the first's, and the system calls of each row by name.
#
#   bash bench/ugcwhole_compare.sh [--only TEXT] [--keep] [LABEL=]BUILD_DIR ...
#
# BUILD_DIR is a build folder holding bench/ugcwhole_bench; LABEL names its
# column (default: the tree's short commit). --only: the rows whose name
# holds TEXT (ugcwhole_bench --list shows them). Each build's files go to a
# folder of its own under /tmp, removed at the end unless --keep (which
# keeps the traces there too).
#
# Example (the heads of an issue's figures, then the head under work):
#   bash bench/ugcwhole_compare.sh f72f42b=/work/old-f72f42b/build \
#       a3098b3=/work/old-a3098b3/build new=build
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

only=""
keep=0
labels=()
bins=()
while [ $# -gt 0 ]; do
    case "$1" in
        --only) only="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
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
            bin="$dir/bench/ugcwhole_bench"
            [ -x "$bin" ] || { echo "no $bin" >&2; exit 2; }
            labels+=("$label")
            bins+=("$(cd "$(dirname "$bin")" && pwd)/ugcwhole_bench")
            shift ;;
    esac
done
[ ${#bins[@]} -gt 0 ] || usage
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 2; }

# A lower-case folder: the file layer writes model names in lower case.
work="$(mktemp -d /tmp/ugcwhole-compare-XXXXXX)"
lower="$(echo "$work" | tr 'A-Z' 'a-z')"
[ "$lower" = "$work" ] || { mv "$work" "$lower"; work="$lower"; }
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT

mapfile -t rows < <("${bins[0]}" --list | { if [ -n "$only" ]; then grep -F -- "$only"; else cat; fi; })

# instructions ROW BUILD-INDEX: the call's instructions under callgrind.
instructions() {
    local row="$1" i="$2" tag out
    tag="$(echo "$row" | tr '/' '_')"
    out="$work/$i/cg.$tag.out"
    rm -rf "$work/$i/cg-$tag"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
        "${bins[$i]}" --row "$row" --dir "$work/$i/cg-$tag" >/dev/null 2>"$work/$i/cg.$tag.log"
    awk '/^(summary|totals):/ { print $2; exit }' "$out"
}

# syscalls ROW BUILD-INDEX: the calls between the marks, and them by name.
syscalls() {
    local row="$1" i="$2" tag trace
    tag="$(echo "$row" | tr '/' '_')"
    trace="$work/$i/st.$tag.txt"
    rm -rf "$work/$i/st-$tag"
    strace -f -qq -o "$trace" "${bins[$i]}" --row "$row" --dir "$work/$i/st-$tag" >/dev/null
    local counted
    counted="$(awk '/ugcwhole-mark\/begin/ { on = 1; next }
         /ugcwhole-mark\/end/ { on = 0 }
         on && !/^[0-9]+ +(\+\+\+|---)/ && !/resumed>/ {
             line = $0; sub(/^[0-9]+ +/, "", line); sub(/\(.*/, "", line); print line }' "$trace")"
    if [ -z "$counted" ]; then
        echo "0"
        return
    fi
    printf '%s (%s)\n' "$(printf '%s\n' "$counted" | wc -l)" \
        "$(printf '%s\n' "$counted" | sort | uniq -c | awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')"
}

declare -A ir sc scby
for i in "${!bins[@]}"; do
    mkdir -p "$work/$i"
    for row in "${rows[@]}"; do
        ir[$i,$row]="$(instructions "$row" "$i")"
        line="$(syscalls "$row" "$i")"
        sc[$i,$row]="${line%% *}"
        scby[$i,$row]="${line#* }"
        echo "  ${labels[$i]} $row: ${ir[$i,$row]} instructions, ${sc[$i,$row]} system calls" >&2
    done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else printf "-" }'; }

echo "A. Instructions of the call alone (callgrind)"
printf '%-18s' "row"
for l in "${labels[@]}"; do printf '%16s' "$l"; done
for i in "${!labels[@]}"; do [ "$i" -gt 0 ] && printf '%10s' "$((i + 1))/1"; done
echo
for row in "${rows[@]}"; do
    printf '%-18s' "$row"
    for i in "${!bins[@]}"; do printf '%16s' "${ir[$i,$row]}"; done
    for i in "${!bins[@]}"; do
        [ "$i" -gt 0 ] && printf '%10s' "$(ratio "${ir[$i,$row]}" "${ir[0,$row]}")"
    done
    echo
done
echo
echo "B. System calls of the call alone (strace -f)"
printf '%-18s' "row"
for l in "${labels[@]}"; do printf '%16s' "$l"; done
echo
for row in "${rows[@]}"; do
    printf '%-18s' "$row"
    for i in "${!bins[@]}"; do printf '%16s' "${sc[$i,$row]}"; done
    echo
done
echo
echo "C. Those system calls by name"
for row in "${rows[@]}"; do
    for i in "${!bins[@]}"; do
        printf '%-18s %-10s %s\n' "$row" "${labels[$i]}" "${scby[$i,$row]}"
    done
done
