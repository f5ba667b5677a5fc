#!/usr/bin/env bash
# Compares builds of ugcrows_bench row by row, each build on the files it
# writes itself. Tables, in order:
#   A. the instructions of each read and write row's call alone (callgrind,
#      the collection toggled around the call);
#   B. the bytes of the file each write row wrote;
#   C. the address space (VmPeak growth) each growth row's read added, in
#      plain runs;
#   D. where a build has ugcarray_bench, its many-small-structures reads
#      under callgrind, the collection on inside ugc_read_tagstruct_from_file.
# Ratios: each build over each earlier one (column "3/1": the third build's
# figure over the first's).
#
#   bash bench/ugcrows_compare.sh [-j N] [--only TEXT] [--chars N]
#       [--no-instructions] [--no-memory] [--no-array-bench] [--keep]
#       [LABEL=]BUILD_DIR ...
#
# BUILD_DIR is a build folder holding bench/ugcrows_bench (and perhaps
# bench/ugcarray_bench); LABEL names its column (default: the tree's short
# commit). -j: runs at once (default 3; a row of a million under callgrind
# takes 10-40 s). --only: the rows whose name holds TEXT (ugcrows_bench
# --list shows them; D is left out then). --chars: pointer texts of N
# characters (default 7). --no-*: leave out A and B, C, or D. Each build's
# model files go to a folder of its own under /tmp, removed at the end
# unless --keep (which keeps the rows' logs and raw figures there too).
#
# Example (the heads of the issue's figures, then the head under work; the
# whole run takes about 40 minutes at -j 3):
#   bash bench/ugcrows_compare.sh 1b49977=/work/e2-old1b/build \
#       1a89277=/work/e2-old1a/build head=build
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}

jobs=3
only=""
chars=7
instructions=1
memory=1
arraybench=1
keep=0
labels=()
bins=()
while [ $# -gt 0 ]; do
    case "$1" in
        -j) jobs="$2"; shift 2 ;;
        --only) only="$2"; shift 2 ;;
        --chars) chars="$2"; shift 2 ;;
        --no-instructions) instructions=0; shift ;;
        --no-memory) memory=0; shift ;;
        --no-array-bench) arraybench=0; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) usage ;;
        -*) usage ;;
        *)
            label="${1%%=*}"
            dir="${1#*=}"
            [ "$label" = "$1" ] && label=""
            dir="$(realpath "$dir")"
            [ -x "$dir/bench/ugcrows_bench" ] || { echo "no bench/ugcrows_bench in $dir" >&2; exit 2; }
            if [ -z "$label" ]; then
                label="$(git -C "$dir" rev-parse --short HEAD 2>/dev/null ||
                         git -C "$dir/.." rev-parse --short HEAD 2>/dev/null || echo "$dir")"
            fi
            labels+=("$label")
            bins+=("$dir/bench")
            shift
            ;;
    esac
done
[ ${#bins[@]} -ge 1 ] || usage
command -v valgrind >/dev/null || { [ $instructions = 0 ] && [ $arraybench = 0 ]; } ||
    { echo "valgrind not found" >&2; exit 2; }
n=${#bins[@]}

# Lower case: the file layer writes model names in lower case.
work="/tmp/ugcrows_cmp_$$"
mkdir -p "$work"
cleanup() {
    jobs -p | xargs -r kill 2>/dev/null || true
    if [ $keep = 1 ]; then echo "kept: $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
for ((t = 0; t < n; ++t)); do mkdir -p "$work/t$t/out"; done

# At most $jobs runs at once.
slot() { while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done; }

key() { tr '/' '_' <<<"$1"; }

# One row under callgrind: "instructions check" into t$1/out/<row>.ir.
count_row() {
    local t="$1" row="$2" out
    out="$work/t$t/out/$(key "$row")"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out.cg" \
        "${bins[$t]}/ugcrows_bench" --chars "$chars" --row "$row" --dir "$work/t$t" \
        >"$out.log" 2>"$out.err" || true
    local ir check
    ir="$(awk '/^totals:/ { print $2 }' "$out.cg" 2>/dev/null || true)"
    check="$(grep -o 'check=[A-Za-z]*' "$out.log" | cut -d= -f2 || true)"
    echo "${ir:--} ${check:-none}" >"$out.ir"
    local bytes
    bytes="$(grep -o 'bytes=[0-9-]*' "$out.log" | cut -d= -f2 || true)"
    echo "${bytes:--} ${check:-none}" >"$out.size"
    rm -f "$out.cg"
}

# One row in a plain run: "vmpeak_kb check" into t$1/out/<row>.mem.
measure_row() {
    local t="$1" row="$2" out line
    out="$work/t$t/out/$(key "$row")"
    line="$("${bins[$t]}/ugcrows_bench" --chars "$chars" --row "$row" --dir "$work/t$t" 2>"$out.err" |
            grep '^row ' || true)"
    echo "$line" >"$out.memlog"
    local peak check
    peak="$(grep -o 'vmpeak=[0-9-]*' <<<"$line" | cut -d= -f2 || true)"
    check="$(grep -o 'check=[A-Za-z]*' <<<"$line" | cut -d= -f2 || true)"
    echo "${peak:--} ${check:-none}" >"$out.mem"
}

# ugcarray_bench's many small structures read in one form under callgrind,
# the collection on inside ugc_read_tagstruct_from_file alone.
count_items() {
    local t="$1" form="$2" out="$work/t$1/out/ugcarray_bench_many_small_$2"
    if [ ! -x "${bins[$t]}/ugcarray_bench" ]; then
        echo "- none" >"$out.ir"
        return
    fi
    (cd "$work/t$t" &&
        valgrind --tool=callgrind --collect-atstart=no \
            --toggle-collect='ugc_read_tagstruct_from_file*' --callgrind-out-file="$out.cg" \
            "${bins[$t]}/ugcarray_bench" --benchmark_filter="BM_UgcManySmallRead/$form/" \
            --benchmark_repetitions=1 >"$out.log" 2>"$out.err") || true
    local ir check=ok
    ir="$(awk '/^totals:/ { print $2 }' "$out.cg" 2>/dev/null || true)"
    grep -q 'ERROR\|differs\|failed' "$out.log" && check=FAILED
    echo "${ir:--} $check" >"$out.ir"
    rm -f "$out.cg"
}

mapfile -t rows < <("${bins[0]}/ugcrows_bench" --list --only "$only")
countRows=()
growRows=()
for row in "${rows[@]}"; do
    case "$row" in
        grow/*) growRows+=("$row") ;;
        *) countRows+=("$row") ;;
    esac
done

# Ratio columns: every later build over every earlier one.
pairs=()
for ((b = 1; b < n; ++b)); do
    for ((a = 0; a < b; ++a)); do pairs+=("$a:$b"); done
done

# Prints a table of figure files with suffix $1, scaled by $2 into
# numbers with $3 decimals.
table() {
    local suffix="$1" scale="$2" decimals="$3"; shift 3
    local row t p header
    header="$(printf '%-34s' row)"
    for ((t = 0; t < n; ++t)); do header+="$(printf ' %12s' "${labels[$t]:0:12}")"; done
    for p in "${pairs[@]}"; do header+="$(printf ' %6s' "$((${p#*:} + 1))/$((${p%%:*} + 1))")"; done
    echo "$header  check"
    for row in "$@"; do
        local line vals=() checks=""
        line="$(printf '%-34s' "$row")"
        for ((t = 0; t < n; ++t)); do
            local v c
            read -r v c <"$work/t$t/out/$(key "$row").$suffix" || { v=-; c=none; }
            vals+=("$v")
            [ "$c" = ok ] || checks+=" ${labels[$t]}:$c"
            if [ "$v" = - ]; then
                line+="$(printf ' %12s' -)"
            else
                line+="$(awk -v v="$v" -v s="$scale" -v d="$decimals" \
                        'BEGIN { printf " %12." d "f", v / s }')"
            fi
        done
        for p in "${pairs[@]}"; do
            local a="${vals[${p%%:*}]}" b="${vals[${p#*:}]}"
            if [ "$a" = - ] || [ "$b" = - ]; then
                line+="$(printf ' %6s' -)"
            else
                line+="$(awk -v a="$a" -v b="$b" 'BEGIN { printf (a > 0 ? " %6.3f" : " %6s"), (a > 0 ? b / a : "-") }')"
            fi
        done
        echo "$line  ${checks:-ok}"
    done
}

echo "builds (pointer texts of $chars characters):"
for ((t = 0; t < n; ++t)); do echo "  $((t + 1)). ${labels[$t]}: ${bins[$t]}"; done

if [ $instructions = 1 ] && [ ${#countRows[@]} -gt 0 ]; then
    # Row by row, each build in turn, so that a build's rows share the load.
    for row in "${countRows[@]}"; do
        for ((t = 0; t < n; ++t)); do
            slot
            count_row "$t" "$row" &
        done
    done
    wait
    echo
    echo "A. Instructions of the call alone, millions (callgrind Ir, collection toggled"
    echo "   around the call); each build on the files it writes itself"
    table ir 1e6 1 "${countRows[@]}"
    writeRows=()
    for row in "${countRows[@]}"; do [[ "$row" == write/* ]] && writeRows+=("$row"); done
    if [ ${#writeRows[@]} -gt 0 ]; then
        echo
        echo "B. Bytes of the file each write row wrote, MB"
        table size 1048576 2 "${writeRows[@]}"
    fi
fi

if [ $memory = 1 ] && [ ${#growRows[@]} -gt 0 ]; then
    for row in "${growRows[@]}"; do
        for ((t = 0; t < n; ++t)); do
            slot
            measure_row "$t" "$row" &
        done
    done
    wait
    echo
    echo "C. Address space the read added (VmPeak growth over the call, MB; plain runs)"
    table mem 1024 1 "${growRows[@]}"
fi

if [ $arraybench = 1 ] && [ -z "$only" ]; then
    for form in 0 1 2; do
        for ((t = 0; t < n; ++t)); do
            slot
            count_items "$t" "$form" &
        done
    done
    wait
    echo
    echo "D. ugcarray_bench's many small structures (100,000 in an xarray): instructions"
    echo "   inside ugc_read_tagstruct_from_file, millions (forms 0 named, 1 numbered, 2 compact)"
    table ir 1e6 1 ugcarray_bench/many/small/0 ugcarray_bench/many/small/1 \
        ugcarray_bench/many/small/2
fi
