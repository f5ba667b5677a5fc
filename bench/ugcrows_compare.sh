#!/usr/bin/env bash
# Compares builds of ugcrows_bench row by row, each build on the files it
# writes itself. Tables, in order:
#   A. the instructions of each read and write row's call alone (callgrind,
#      the collection toggled around the call), the least of its runs at a
#      few places of the heap and the stack (--shifts), then the rows whose
#      runs differ by more than 1 %;
#   B. the bytes of the file each write row wrote;
#   C. the address space (VmPeak growth) each growth row's read added, in
#      plain runs;
#   D. where a build has ugcarray_bench, its many-small-structures reads
#      under callgrind, the collection on inside ugc_read_tagstruct_from_file.
# Ratios: each build over each earlier one (column "3/1": the third build's
# figure over the first's).
#
#   bash bench/ugcrows_compare.sh [-j N] [--only TEXT] [--chars N] [--shifts K]
#       [--no-instructions] [--no-memory] [--no-array-bench] [--keep]
#       [LABEL=]BUILD_DIR ...
#
# BUILD_DIR is a build folder holding bench/ugcrows_bench (and perhaps
# bench/ugcarray_bench); LABEL names its column (default: the tree's short
# commit). -j: runs at once (default 3; a row of a million under callgrind
# takes 10-40 s). --only: the rows whose name holds TEXT (ugcrows_bench
# --list shows them; D is left out then). --chars: pointer texts of N
# characters (default 7). --shifts: runs of each row in A, the heap and the
# stack moved by about 4096/K bytes more in each (default 3; 1 for a quick
# look). Why: the C library's string functions take longer paths for data
# near a page's end, so where the reader's buffers land moves a row's count
# by up to 9 % (1a89277's million fixed-length texts in named lines read in
# 1152 to 1251 million instructions at 16 places, 10 of them within 0.1 %
# of the least); the least of a few runs is not moved by one unlucky place.
# ugcarray_bench (D) runs at one place only. --no-*: leave out A and B, C,
# or D. Each build's model files go to a folder of its own under /tmp,
# removed at the end unless --keep (which keeps the rows' logs and raw
# figures there too).
#
# Example (the heads of the issue's figures, then the head under work; the
# whole run takes about 2 hours at -j 3, 40 minutes with --shifts 1):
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
shifts=3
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
        --shifts) shifts="$2"; shift 2 ;;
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
            [ -x "$dir/bench/ugcrows_bench" ] ||
                { echo "no bench/ugcrows_bench in $dir" >&2; exit 2; }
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

# The input of a read row made in a plain run, before the counted runs:
# a row that makes its own does so in a child, which moves its heap.
prepare_row() {
    "${bins[$1]}/ugcrows_bench" --chars "$chars" --prepare "$2" --dir "$work/t$1" \
        >/dev/null 2>&1 || true
}

# The bytes run k of K moves the heap and the stack by: k/K of a page, and
# 16 k so that no two runs fall on the same place of a page.
shift_of() { echo $(( ($1 * 4096 / shifts) / 16 * 16 + 16 * $1 )); }

# Run $3 of one row under callgrind: "instructions check" into
# t$1/out/<row>.ir.$3.
count_row() {
    local t="$1" row="$2" k="$3" out
    out="$work/t$t/out/$(key "$row")"
    valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out.cg.$k" \
        "${bins[$t]}/ugcrows_bench" --chars "$chars" --shift "$(shift_of "$k")" --row "$row" \
        --dir "$work/t$t" >"$out.log.$k" 2>"$out.err.$k" || true
    local ir check
    ir="$(awk '/^totals:/ { print $2 }' "$out.cg.$k" 2>/dev/null || true)"
    check="$(grep -o 'check=[A-Za-z]*' "$out.log.$k" | cut -d= -f2 || true)"
    echo "${ir:--} ${check:-none}" >"$out.ir.$k"
    if [ "$k" = 0 ]; then
        local bytes
        bytes="$(grep -o 'bytes=[0-9-]*' "$out.log.$k" | cut -d= -f2 || true)"
        echo "${bytes:--} ${check:-none}" >"$out.size"
    fi
    rm -f "$out.cg.$k"
}

# A row's runs in one: the least count (- when a run has none), "ok" when
# every run checked ok, into t$1/out/<row>.ir; the runs' counts into .runs.
gather_row() {
    local out="$work/t$1/out/$(key "$2")" k v c least="" check=ok runs=""
    for ((k = 0; k < shifts; ++k)); do
        read -r v c <"$out.ir.$k" || { v=-; c=none; }
        runs+=" $v"
        [ "$c" = ok ] || check="$c"
        if [ "$v" = - ]; then
            least=-
        elif [ "$least" != - ] && { [ -z "$least" ] || [ "$v" -lt "$least" ]; }; then
            least="$v"
        fi
    done
    echo "${least:--} $check" >"$out.ir"
    echo "${runs# }" >"$out.runs"
}

# One row in a plain run: "vmpeak_kb check" into t$1/out/<row>.mem.
measure_row() {
    local t="$1" row="$2" out line
    out="$work/t$t/out/$(key "$row")"
    line="$("${bins[$t]}/ugcrows_bench" --chars "$chars" --row "$row" --dir "$work/t$t" \
        2>"$out.err" |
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
                line+="$(awk -v a="$a" -v b="$b" \
                    'BEGIN { if (a > 0) printf " %6.3f", b / a; else printf " %6s", "-" }')"
            fi
        done
        echo "$line  ${checks:-ok}"
    done
}

echo "builds (pointer texts of $chars characters):"
for ((t = 0; t < n; ++t)); do echo "  $((t + 1)). ${labels[$t]}: ${bins[$t]}"; done

if [ $instructions = 1 ] && [ ${#countRows[@]} -gt 0 ]; then
    for row in "${countRows[@]}"; do
        [[ "$row" == read/* ]] || continue
        for ((t = 0; t < n; ++t)); do
            slot
            prepare_row "$t" "$row" &
        done
    done
    wait
    # Row by row, each build in turn, so that a build's rows share the load.
    for row in "${countRows[@]}"; do
        for ((k = 0; k < shifts; ++k)); do
            for ((t = 0; t < n; ++t)); do
                slot
                count_row "$t" "$row" "$k" &
            done
        done
    done
    wait
    for row in "${countRows[@]}"; do
        for ((t = 0; t < n; ++t)); do gather_row "$t" "$row"; done
    done
    echo
    echo "A. Instructions of the call alone, millions (callgrind Ir, collection toggled"
    echo "   around the call), the least of $shifts run(s), the heap and the stack moved by"
    places="$(for ((k = 0; k < shifts; ++k)); do printf '%s ' "$(shift_of "$k")"; done)"
    echo "   ${places}bytes; each build on the files it writes itself"
    table ir 1e6 1 "${countRows[@]}"
    if [ "$shifts" -gt 1 ]; then
        echo
        echo "   Rows whose runs differ by more than 1 % (millions, run by run):"
        moved=0
        for row in "${countRows[@]}"; do
            for ((t = 0; t < n; ++t)); do
                runs="$(cat "$work/t$t/out/$(key "$row").runs")"
                if awk -v r="$runs" 'BEGIN { k = split(r, v, " "); lo = hi = v[1]
                        for (i = 2; i <= k; ++i) { if (v[i] == "-") exit 1
                            if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
                        exit !(lo > 0 && hi / lo > 1.01) }'; then
                    printf '   %-34s %-12s %s\n' "$row" "${labels[$t]}" \
                        "$(awk -v r="$runs" 'BEGIN { k = split(r, v, " ")
                            for (i = 1; i <= k; ++i) printf "%.1f ", v[i] / 1e6 }')"
                    moved=1
                fi
            done
        done
        [ $moved = 1 ] || echo "   (none)"
    fi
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
