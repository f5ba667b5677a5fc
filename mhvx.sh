#!/usr/bin/env bash
# Build and run the project.
#   bash mhvx.sh demo              build, then one host session with the simulated NX,
#                                  printed as a transcript
#   bash mhvx.sh test              build everything and run every test
#   bash mhvx.sh test --sanitize   the same under ASan + UBSan (build-asan/)
#   bash mhvx.sh test --tsan       the threaded layers' tests under TSan (build-tsan/)
#   bash mhvx.sh test --fuzz       the fuzz entries built with clang, then a fixed count of
#                                  libFuzzer inputs of each from a fixed seed (CI's step),
#                                  each under env -i with fixed variables in /tmp/mhvx-fuzz
#                                  (MHVX_FUZZ_NO_CMP=1: every entry with -use_cmp=0;
#                                  a private mount namespace where one can be made,
#                                  else a lock: MHVX_FUZZ_NAMESPACE=0)
#   bash mhvx.sh fuzz [NAME] [SECONDS]
#                                  long random runs of every entry (or NAME, built alone)
#                                  for SECONDS each (600), outside CI; their corpus is kept
#                                  between runs, and a finding becomes a kept one by hand
# MHVX_JOBS: how many builds and runs at once (one per core).
#   bash mhvx.sh bench [NAME]      every benchmark beside its comparators, or only NAME
#                                  (built alone, run with any arguments after it); the RPC
#                                  channel's (beside gSOAP, bare TCP and pugixml) runs last
#                                  and ends with a table of ratios
#   bash mhvx.sh format [--check]  lay out every C++ source by .clang-format (--check: report only)
#                                  and the docs' generated lists (tools/checks/; --check: fail when stale)
#   bash mhvx.sh --help            the verbs, a sentence each
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# How many builds and runs at once (MHVX_JOBS, else one per core).
jobs="${MHVX_JOBS:-$(nproc 2>/dev/null || echo 2)}"
# How often a build off a terminal reports itself, in microseconds.
progress_every_us=10000000

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          libicu-dev libpugixml-dev zip unzip libxml2-utils python3 procps
          clang-format libeigen3-dev ncompress liblapack-dev libblas-dev libgsl-dev numdiff
          zlib1g-dev libfribidi-bin locales nettle-dev dos2unix
          python3-networkx lld)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
      || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

configure() {
  local dir="$1"; shift
  # Every folder unless the caller names some: a limited list left in the
  # cache by a hand configure must not quietly narrow a full run.
  cmake -S "$root" -B "$dir" -G Ninja -DMHVX_COMPONENTS= "$@" >/dev/null
}

configure_and_build() {
  local dir="$1"; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}

# Builds the named targets with the whole build output in a log; on a
# terminal one line shows how far the build has come, elsewhere (a pipe, a
# log file) a plain line every 10 seconds does, also while a long step
# prints nothing.
build_targets_logged() {
  local dir="$1" log="$2"; shift 2
  # Step 0 is the check of the source lists: a build that gets no further,
  # or that ninja finds has no work, had nothing to do.
  local line step="" done=0 part="" rc wait=10 now left status=0 lastpipe
  set -o pipefail
  # The reader runs in this shell, so its steps are known once the build's
  # status is: a build that failed never reports that it was built.
  lastpipe="$(shopt -p lastpipe || true)"
  shopt -s lastpipe
  cmake --build "$dir" -j "$jobs" --target "$@" 2>&1 | tee -a "$log" | {
    # Off a terminal, a plain line at each 10-second mark (microseconds,
    # whatever the locale's decimal sign): each read waits only until the
    # next mark, so a build line arriving just before one cannot push the
    # report a whole wait further.
    local mark=$(( ${EPOCHREALTIME/[.,]/} + progress_every_us ))
    while :; do
      if [ ! -t 1 ]; then
        now=${EPOCHREALTIME/[.,]/}
        if [ "$now" -ge "$mark" ]; then
          echo "demo: building${step:+ $step steps}"
          while [ "$mark" -le "$now" ]; do mark=$((mark + progress_every_us)); done
        fi
        left=$((mark - now > 1000 ? mark - now : 1000))  # never 0: that reads nothing
        printf -v wait '%d.%06d' $((left / 1000000)) $((left % 1000000))
      fi
      # A read gives up at the next mark, so a quiet build is still reported;
      # what it got of a line by then is that line's start.
      IFS= read -r -t "$wait" line && rc=0 || rc=$?
      if [ "$rc" -gt 128 ]; then
        part+="$line"
      elif [ "$rc" -ne 0 ]; then
        break
      else
        line="$part$line"
        part=""
        if [ "$line" = "ninja: no work to do." ]; then
          done=0
        elif [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]]; then
          step="${BASH_REMATCH[1]} of ${BASH_REMATCH[2]}"
          done="${BASH_REMATCH[1]}"
          [ ! -t 1 ] || printf '\rdemo: building %s steps ' "$step"
        fi
      fi
    done
  } || status=$?
  eval "$lastpipe"
  if [ -t 1 ] && [ -n "$step" ]; then printf '\n'; fi
  [ "$status" -eq 0 ] || return "$status"
  if [ "$done" -eq 0 ]; then
    echo "demo: up to date"
  else
    echo "demo: built ($step steps)"
  fi
}

run_tests() {
  local dir="$1"; shift
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

usage_line="usage: bash mhvx.sh demo | test [--sanitize | --tsan | --fuzz] | bench [NAME]"
usage_line+=" | fuzz [NAME] [SECONDS] | format [--check]"

usage() {
  echo "$usage_line" >&2
  exit 2
}

help() {
  echo "$usage_line"
  cat <<'EOF'
  demo              build the library, the host harness and the simulated NX, then run
                    one host session against a fresh simulated NX, printed as a transcript
  test              build everything in Release (build/) and run every test
  test --sanitize   the same under ASan and UBSan (build-asan/)
  test --tsan       the tests of the threaded layers under TSan (build-tsan/)
  test --fuzz       the fuzz entries built with clang, then a fixed count of libFuzzer
                    inputs of each from a fixed seed, each under env -i with fixed
                    variables in /tmp/mhvx-fuzz: one tree runs the same inputs wherever
                    it is checked out and whoever runs it (MHVX_FUZZ_NO_CMP=1: every
                    entry learns from no comparison, -use_cmp=0)
  fuzz [NAME] [SECONDS]
                    long random libFuzzer runs of every entry, or only NAME (built
                    alone), for SECONDS each (600), outside CI; copy a finding into the
                    entry's found/ folder to keep it (CI and the tests replay those).
                    Both fuzz verbs run in a private mount namespace where the system
                    allows one (a user namespace as another user): /tmp/mhvx-fuzz is
                    then the run's own, whatever another user left there, so runs go
                    side by side (two from one checkout build one at a time). Where
                    none can be made (or MHVX_FUZZ_NAMESPACE=0) the step says so and
                    runs hold /tmp/mhvx-fuzz under a lock, one at a time; a path held
                    by another user then gives a folder of the run's own (its answer
                    may differ). A killed run ends its build and entries.
  bench [NAME]      every benchmark beside its comparators, or only NAME (a program of
                    bench/, built alone and run with any arguments after it)
  format [--check]  lay out the C++ sources and the docs' generated lists (--check: only
                    report, and run the house checks of tools/checks/)
EOF
  exit 0
}

# The benchmark programs of bench/, one a line (each is declared in
# bench/cmake/ by mhvx_add_benchmark), and whether NAME is one of them (grep
# reads them all: under pipefail an early exit would fail the pipe).
benchmarks() {
  grep -Eho "mhvx_add_benchmark\(\s*[A-Za-z0-9_]+_bench(\s|\)|$)" "$root"/bench/cmake/*.cmake |
    sed -E 's/^mhvx_add_benchmark\(\s*//; s/[[:space:])]*$//' | sort -u
}
is_benchmark() { benchmarks | grep -Fx -- "$1" >/dev/null; }

# Sourced, the script only defines its lists and functions.
if [ "${BASH_SOURCE[0]}" != "$0" ]; then
  return 0
fi

# The fuzz step's lists, routes, locks and runs (its fixed surroundings),
# for the verbs that take them.
if [ "${1:-}" = fuzz ] || { [ "${1:-}" = test ] && [ "${2:-}" = --fuzz ]; }; then
  # shellcheck source=cmake/fuzz/fuzz_step.sh
  source "$root/cmake/fuzz/fuzz_step.sh"
fi

# The command line as given: a fuzz run starts the script again with it in
# its namespace (fuzz_enter_route).
mhvx_args=("$@")

# An unknown verb or option is refused before anything runs: a mistyped
# option or benchmark name must not quietly configure or run something else.
verb="${1:-}"; shift || true
case "$verb" in
  -h | --help) [ $# -eq 0 ] || usage; help ;;
  demo) [ $# -eq 0 ] || usage ;;
  test) [ $# -eq 0 ] || { [ $# -eq 1 ] && [[ "$1" =~ ^--(sanitize|tsan|fuzz)$ ]]; } || usage ;;
  format) [ $# -eq 0 ] || { [ $# -eq 1 ] && [ "$1" = --check ]; } || usage ;;
  fuzz)
    # At most one entry, then at most one count of seconds; each word out of
    # place is named with what is wrong with it, and the entries are listed
    # only when a word is none of them.
    long_names=()
    long_seconds=600
    wrong=()
    unknown=""
    for ((i = 1; i <= $#; i++)); do
      word="${!i}"
      if [[ "$word" =~ ^[1-9][0-9]*$ ]]; then
        if [ "$i" -ne $# ]; then
          wrong+=("fuzz: the count of seconds comes last, once: $word is followed by ${*:i+1}")
        else
          long_seconds="$word"
        fi
      elif printf '%s\n' "${fuzz_targets[@]%% *}" | grep -Fx -- "$word" >/dev/null; then
        if [ ${#long_names[@]} -gt 0 ]; then
          wrong+=("fuzz: one entry only is taken: $word after ${long_names[0]}")
        elif [ "$i" -gt 1 ]; then
          wrong+=("fuzz: the entry comes before the count of seconds: $word")
        else
          long_names=("$word")
        fi
      else
        wrong+=("fuzz: $word is neither an entry nor a count of seconds")
        unknown=1
      fi
    done
    if [ ${#wrong[@]} -gt 0 ]; then
      printf '%s\n' "${wrong[@]}" >&2
      if [ -n "$unknown" ]; then
        echo "fuzz: the entries:" >&2
        printf '%s\n' "${fuzz_targets[@]%% *}" | paste -sd ' ' | fold -s -w 78 |
          sed 's/^/  /; s/ *$//' >&2
      fi
      usage
    fi
    ;;
  bench)
    [ $# -eq 0 ] || is_benchmark "$1" || {
      echo "bench: no benchmark named $1 in bench/; the benchmarks:" >&2
      benchmarks | paste -sd ' ' | fold -s -w 78 | sed 's/^/  /; s/ *$//' >&2
      usage
    }
    ;;
  *) usage ;;
esac

case "$verb" in
  demo)
    # The host harness loads libmhvxadapter.so and runs tools/host/demo.session
    # against the simulated NX of a fresh installation in a temporary folder,
    # with asynchronous communication. The first failed step is named.
    failed() { echo "demo: FAILED at step: $1" >&2; exit 1; }
    install_missing || failed "install"
    dir="$root/build"
    tmp="$(mktemp -d "${TMPDIR:-/tmp}/mhvx-demo-XXXXXX")" || failed "temporary folder"
    trap 'rm -rf "$tmp"' EXIT
    echo "demo: building the library, the simulated NX and the host (log: $dir/demo-build.log)"
    mkdir -p "$dir"
    # Only what the session runs: the adapter library, the host harness, the
    # installation maker with NX's two programs and the message catalogue.
    # Configuring prints nothing for up to a minute: say that it runs.
    echo "demo: configuring the build in $dir"
    configure "$dir" -DCMAKE_BUILD_TYPE=Release >"$dir/demo-build.log" 2>&1 \
      || { tail -n 20 "$dir/demo-build.log" >&2; failed "build"; }
    build_targets_logged "$dir" "$dir/demo-build.log" mhvxadapter mhvx_host nxsim_install \
      || { tail -n 20 "$dir/demo-build.log" >&2; failed "build"; }
    "$dir/tools/nxsim_install" "$tmp/nx" >"$tmp/nx.env" || failed "simulated NX installation"
    # The session sees only the simulated installation and its own folders.
    unset ZERITH_HVX_ROOT ZERITH_HVX_HOME KDX_DIRECTORY UGII_ENV_FILE \
          UGII_CUSTOM_DIRECTORY_FILE UGII_DEFAULT_MENU_DIR VC_FULL_LOG VC_COUT
    while IFS='=' read -r name value; do
      export "$name=$value"
    done <"$tmp/nx.env"
    # NX prints its side of the session among the host's lines; the comm logs
    # of both sides stay after the run (the temporary folder does not).
    logs="$dir/demo-logs"
    rm -rf "$logs" && mkdir -p "$logs" || failed "log folder"
    export MHVX_NX_ENABLE_ASYNC_COMM=1 MHVX_NXSIM_TRANSCRIPT=1 VC_LOG_DIR="$logs"
    echo "demo: simulated NX installed under $tmp/nx (deleted at the end); comm logs in $logs"
    echo
    rc=0
    "$dir/tools/mhvx_host" "$dir/adapter/libmhvxadapter.so" "$root/tools/host/demo.session" \
      "$tmp/work" || rc=$?
    # The application log lives in the temporary work folder: keep it beside
    # the comm logs, passed or not, so a user can read where a file went.
    if [ -f "$tmp/work/application.log" ]; then
      cp "$tmp/work/application.log" "$logs/application.log" \
        && echo "demo: the application log is kept as $logs/application.log"
    fi
    [ "$rc" -eq 0 ] || failed "session"
    ;;
  test)
    install_missing
    if [ "${1:-}" = "--sanitize" ]; then
      dir="$root/build-asan"
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Debug -DMHVX_SANITIZE=ON \
        -DMHVX_BENCH=OFF -DMHVX_TESTS_UNOPTIMIZED=ON -DMHVX_TESTS_BY_SUITE=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
      ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:check_initialization_order=1" \
      UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
        run_tests "$dir"
    elif [ "${1:-}" = "--tsan" ]; then
      # The test programs of the layers that run threads (label "threads"),
      # and what they stand on; single-threaded tests run in the other builds.
      dir="$root/build-tsan"
      configure "$dir" -DCMAKE_BUILD_TYPE=Debug -DMHVX_BENCH=OFF \
        -DMHVX_TESTS_UNOPTIMIZED=ON -DMHVX_TESTS_BY_SUITE=ON \
        -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1 -fsanitize=thread" \
        -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
        -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
        -DMHVX_COMPONENTS="platform/win;platform/btk;platform/unzip;platform/xobject;platform/soap;coretools;basictk/vccomm;cip/ciprpctypes;cip/ciprpcvcsoap;appadapter/appadapter_i;rpc/interfaces;wld;adapter;tools"
      cmake --build "$dir" -j "$jobs" --target threaded_tests
      TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" run_tests "$dir" -L threads
    elif [ "${1:-}" = "--fuzz" ]; then
      # The fuzz entries and the libraries under them build with clang here
      # (warnings as errors); then each entry runs a fixed count of inputs
      # from a fixed seed, so that one tree always gives one answer.
      build_fuzz "${fuzz_targets[@]%% *}"
      fuzz_fixed_addresses
      fuzz_ci_runs || { echo "fuzz: a run found a fault" >&2; exit 1; }

    else
      # The benchmarks build with `bash mhvx.sh bench`, not for the tests.
      dir="$root/build"
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DMHVX_BENCH=OFF
      run_tests "$dir"
    fi
    ;;
  fuzz)
    # Random runs (libFuzzer's seed 0) bounded by time, as many at once as
    # there are cores, in the fixed surroundings of the CI step. The corpus
    # of build-fuzz/long/ grows from run to run (copied in and back);
    # findings (crash-, leak-, timeout- and oom- files, not libFuzzer's
    # slow-unit- notes) are copied to its findings/ folders until one is
    # kept by hand. Only the entry named is built.
    names=("${long_names[@]}")
    [ ${#names[@]} -gt 0 ] || names=("${fuzz_targets[@]%% *}")
    build_fuzz "${names[@]}"
    fuzz_long_runs "$long_seconds" "${names[@]}" || exit 1
    ;;
  bench)
    # Every benchmark program beside its comparators, or only the one named
    # (with its own arguments after it). The channel's (gSOAP generated by
    # soapcpp2 at build time, bare TCP, pugixml) runs last and ends with its
    # table.
    packages+=(gsoap libgsoap-dev)
    install_missing
    dir="$root/build"
    if [ $# -gt 0 ]; then
      # Only the named program and what it runs (its peers and comparators).
      configure "$dir" -DCMAKE_BUILD_TYPE=Release -DMHVX_BENCH=ON
      # (grep reads the whole list: an early exit would fail the pipe)
      [[ "$1" == *_bench ]] \
        && cmake --build "$dir" --target help | grep -x "$1: phony" >/dev/null \
        || { echo "bench: no benchmark named $1" >&2; exit 2; }
      cmake --build "$dir" -j "$jobs" --target "$1"
      "$dir/bench/$1" "${@:2}"
    else
      configure_and_build "$dir" -DCMAKE_BUILD_TYPE=Release -DMHVX_BENCH=ON
      mapfile -t programs < <(cd "$dir/bench" && ls -- *_bench | grep -vx rpc_bench)
      for program in "${programs[@]}" rpc_bench; do
        echo "== $program"
        "$dir/bench/$program"
      done
    fi
    ;;
  format)
    install_missing
    cd "$root"
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
    if [ "${1:-}" = "--check" ]; then
      clang-format --dry-run --Werror "${sources[@]}"
      echo "format: ${#sources[@]} sources laid out by .clang-format"
      python3 tools/checks/headerlist.py --check  # docs/coretools.md's headers by area
      python3 tools/checks/fuzzlist.py --check    # the fuzz entries the docs name
      python3 tools/checks/tests/house_rules_test.py  # the house rules' own fixtures
      python3 tools/checks/house_rules.py         # named numbers, statuses and the call table
    else
      clang-format -i "${sources[@]}"
      python3 tools/checks/headerlist.py --write
      python3 tools/checks/fuzzlist.py --write
    fi
    ;;
  *)
    usage
    ;;
esac
