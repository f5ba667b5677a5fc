#!/usr/bin/env bash
# How the fuzz step starts an entry, without a fuzz build: mhvx.sh is sourced
# (it then only defines its lists and functions), its fixed folder is pointed
# at a temporary one, and two stand-in entries print their arguments, their
# environment, their current folder, their stack's limit and whether a
# descriptor the caller opened reached them. A stand-in `setarch` on PATH
# accepts or refuses turning address randomisation off, so that the verdict
# is the same on every machine. In each case (setarch accepted or refused,
# MHVX_FUZZ_NO_CMP unset or 1) every entry gets -use_cmp=0 once, except with
# setarch accepted and the switch unset, where only the entry named in
# fuzz_no_cmp does; the step says so when it forces the fallback; an
# accepted setarch starts each entry; and each entry sees only the fixed
# variables, whatever the caller holds (another variable, a long PATH).
# Usage: mhvx_fuzzrun_test.sh <path of mhvx.sh>
set -u
# (under /tmp, where a run's private /tmp keeps it, and beside it the
# folder standing for the fixed one, which a private /tmp leaves out)
tmp="$(mktemp -d /tmp/mhvx-fuzzrun.XXXXXX)"
fixed="$tmp-fixed"
trap 'rm -rf "$tmp" "$fixed"' EXIT
# shellcheck source=/dev/null
source "$1"
set +e +o pipefail
fuzz_home="$tmp/mhvx-fuzz"
# shellcheck disable=SC2034  # read by mhvx.sh's fuzz_run_entry
fuzz_no_cmp=(named_fuzz)
entries=(plain_fuzz named_fuzz)
arch="$(uname -m)"

# The built tree fuzz_entry_folders copies the entries from.
dir="$tmp/build"
mkdir -p "$dir/part" "$tmp/accepting" "$tmp/refusing"
for target in "${entries[@]}"; do
  cat >"$dir/part/$target" <<'ENTRY'
#!/bin/bash
printf 'arg=%s\n' "$0" "$@"
tr '\0' '\n' </proc/$$/environ | LC_ALL=C sort | sed 's/^/env=/'
printf 'cwd=%s\n' "$(pwd -P)"
printf 'stack=%s\n' "$(ulimit -S -s)"
[ -e /proc/$$/fd/7 ] && echo "fd7=open" || echo "fd7=closed"
ENTRY
  chmod +x "$dir/part/$target"
  echo "$tmp/no-kept-findings" >"$dir/part/$target.found"
done
cat >"$tmp/accepting/setarch" <<STANDIN
#!/bin/bash
echo "\$*" >>"$tmp/setarch.log"
[ "\$1" = "$arch" ] && [ "\$2" = -R ] && [ \$# -ge 3 ] || exit 2
shift 2
exec "\$@"
STANDIN
cat >"$tmp/refusing/setarch" <<STANDIN
#!/bin/bash
echo "\$*" >>"$tmp/setarch.log"
exit 1
STANDIN
chmod +x "$tmp/accepting/setarch" "$tmp/refusing/setarch"
long_path="$(printf '/no/such/folder/of/a/long/path/%d:' $(seq 1 40))$PATH"

# What entry $1 must print, with $2 (-use_cmp=0 or nothing) among its flags.
expected() {
  local home="$fuzz_home/$1"
  printf 'arg=%s\n' "$fuzz_home/bin/part/$1" -seed=7 -runs=3 ${2:+"$2"} -print_final_stats=1 \
    "$home/corpus" "$home/kept"
  printf 'env=%s\n' "FUZZ_SCRATCH_DIR=$home/scratch" "HOME=$home/home" LC_ALL=C.UTF-8 \
    PATH=/usr/bin:/bin "TMPDIR=$home/tmp" TZ=UTC
  printf 'cwd=%s\n' "$(cd "$home/findings" && pwd -P)"
  printf 'stack=8192\nfd7=closed\n'
}

failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# One case: setarch "accepting" or "refusing", MHVX_FUZZ_NO_CMP "unset" or 1.
run_case() {
  local setarch="$1" switch="$2" case="setarch $1, MHVX_FUZZ_NO_CMP $2" target flag
  rm -rf "$fuzz_home" "$tmp/setarch.log" && mkdir -m 700 "$fuzz_home" "$fuzz_home/bin"
  for target in "${entries[@]}"; do
    fuzz_copy_entry "$target" part
    fuzz_entry_folders "$target" part
  done
  (
    export PATH="$tmp/$setarch:$long_path" MHVX_FUZZ_TEST_EXTRA="from the caller"
    if [ "$switch" = unset ]; then unset MHVX_FUZZ_NO_CMP; else export MHVX_FUZZ_NO_CMP="$switch"; fi
    ulimit -S -s 4096
    exec 7>"$tmp/descriptor"
    fuzz_fixed_addresses >"$tmp/said" 2>&1
    for target in "${entries[@]}"; do
      ( fuzz_run_entry "$target" part "$tmp/$target.out" -seed=7 -runs=3 ) ||
        echo "$target: status $?" >>"$tmp/said"
    done
  )
  for target in "${entries[@]}"; do
    flag=-use_cmp=0
    [ "$setarch/$switch/$target" != accepting/unset/plain_fuzz ] || flag=""
    if ! diff <(expected "$target" "$flag") "$tmp/$target.out" >"$tmp/diff"; then
      fail "$case: $target (-: expected, +: seen):"
      sed 's/^/  /' "$tmp/diff"
    fi
  done
  if [ "$setarch/$switch" = accepting/unset ]; then
    [ ! -s "$tmp/said" ] || fail "$case: the step said: $(cat "$tmp/said")"
  elif ! grep -q -- "(-use_cmp=0)" "$tmp/said"; then
    fail "$case: the step did not say it runs with -use_cmp=0: $(cat "$tmp/said")"
  fi
  # The probe, then (accepted) one start of each entry under setarch -R.
  local starts=0
  [ "$setarch" = refusing ] || starts=${#entries[@]}
  if [ "$(head -n 1 "$tmp/setarch.log")" != "$arch -R true" ] ||
     [ "$(grep -c "^$arch -R env -i " "$tmp/setarch.log")" -ne "$starts" ]; then
    fail "$case: setarch ran as: $(cat "$tmp/setarch.log")"
  fi
}

for setarch in accepting refusing; do
  for switch in unset 1; do
    run_case "$setarch" "$switch"
  done
done
[ "$failures" -eq 0 ] && echo "4 of 4 cases: -use_cmp=0 where asked, only the fixed variables"

# Whole runs of a stand-in entry through each route: the run script below
# enters the route as the fuzz verbs do (fuzz_enter_route, fuzz_claim_folder),
# with $fixed standing for /tmp/mhvx-fuzz, and starts one entry that writes
# its process id and then blocks on opening its own named pipe until the
# test opens it: what the runs do side by side, or after a kill, is read
# from conditions (the id written, the process gone), never from the clock.
cat >"$tmp/run.sh" <<'RUN'
#!/bin/bash
# Usage: run.sh <mhvx.sh> <test folder> <fixed folder> <entry>
set -euo pipefail
# shellcheck source=/dev/null
source "$1"
t="$2" fuzz_home="$3" name="$4"
fuzz_keep=("$1" "$t")
fuzz_enter_route bash "$0" "$@"
fuzz_claim_folder
dir="$t/build"
mkdir "$fuzz_home/bin"
fuzz_copy_entry "$name" part
fuzz_entry_folders "$name" part
norandom=()
cmp_flags=()
fuzz_run_entry "$name" part "$t/$name.log" &
wait $!
RUN
for target in gate_a gate_b; do
  cat >"$dir/part/$target" <<ENTRY
#!/bin/bash
echo \$\$ >"$tmp/$target.pid"
read -r _ <"$tmp/$target.gate"
ENTRY
  chmod +x "$dir/part/$target"
  echo "$tmp/no-kept-findings" >"$dir/part/$target.found"
done

# Starts a run of entry $1 through route $2 (namespace or lock); its id in
# run_pid.
start_run() {
  local name="$1" route="$2"
  rm -f "$tmp/$name.pid" "$tmp/$name.gate"
  mkfifo "$tmp/$name.gate"
  if [ "$route" = lock ]; then
    MHVX_FUZZ_NAMESPACE=0 bash "$tmp/run.sh" "$script" "$tmp" "$fixed" "$name" \
      >"$tmp/$name.out" 2>&1 &
  else
    bash "$tmp/run.sh" "$script" "$tmp" "$fixed" "$name" >"$tmp/$name.out" 2>&1 &
  fi
  run_pid=$!
}

# Waits until entry $1 of run $2 has written its id (0), or the run ended
# or (unless $3 is "queued") said it waits (1).
entry_started() {
  while [ ! -s "$tmp/$1.pid" ]; do
    kill -0 "$2" 2>/dev/null || return 1
    [ "${3:-}" = queued ] || ! grep -q "waiting for it" "$tmp/$1.out" || return 1
    sleep 0.05
  done
}

# Lets entry $1 end, then waits for its run $2: 0 when it passed.
finish_run() {
  echo >"$tmp/$1.gate"
  wait "$2"
}

# Whether process $1 is gone (a zombie no one has reaped yet is).
gone() { [ ! -e "/proc/$1" ] || [ "$(sed -E 's/^.*\) (.).*/\1/' "/proc/$1/stat")" = Z ]; }

script="$1"
routes=(lock)
mkdir "$tmp/probe"
if ( fuzz_unshare_command
     "${fuzz_unshare[@]}" bash -c "$fuzz_private_tmp" mhvx-fuzz none "" "$tmp/probe" true
   ) >/dev/null 2>&1; then
  routes=(namespace lock)
else
  echo "no private mount namespace here: the namespace's cases are skipped"
fi
runs=0
for route in "${routes[@]}"; do
  # Another user's folder, a file and a link at the fixed path refuse no run.
  for held in folder file link; do
    rm -rf "$fixed"
    case "$held" in
      folder) mkdir "$fixed" && chown 65534:65534 "$fixed" 2>/dev/null ;;
      file) echo "another user's" >"$fixed" ;;
      link) ln -s /nonexistent "$fixed" ;;
    esac
    start_run gate_a "$route"
    runs=$((runs + 1))
    if ! entry_started gate_a "$run_pid"; then
      fail "$route, $held at the fixed path: the entry did not start: $(cat "$tmp/gate_a.out")"
      kill "$run_pid" 2>/dev/null; wait "$run_pid"
    elif ! finish_run gate_a "$run_pid"; then
      fail "$route, $held at the fixed path: the run failed: $(cat "$tmp/gate_a.out")"
    elif [ "$route/$held" != lock/folder ] || [ "$(id -u)" = 0 ]; then
      # The lock's route says it runs elsewhere; the namespace's needs not.
      if [ "$route" = lock ] && ! grep -q "may differ from the fixed path" "$tmp/gate_a.out"; then
        fail "$route, $held at the fixed path: unsaid: $(cat "$tmp/gate_a.out")"
      fi
    fi
  done
  rm -rf "$fixed"

  # Two runs side by side: the second's entry starts while the first's
  # still runs (the lock's route queues them: there it must wait).
  start_run gate_a "$route"
  first=$run_pid
  entry_started gate_a "$first" || fail "$route: the first run's entry did not start"
  start_run gate_b "$route"
  second=$run_pid
  runs=$((runs + 2))
  if entry_started gate_b "$second"; then
    [ "$route" = namespace ] || fail "lock: a second run did not wait for the first"
  else
    [ "$route" = lock ] || fail "namespace: two runs not side by side: $(cat "$tmp/gate_b.out")"
  fi
  finish_run gate_a "$first" || fail "$route: the first of two runs failed"
  if [ "$route" = lock ]; then
    entry_started gate_b "$second" queued || fail "lock: the queued run did not start"
  fi
  finish_run gate_b "$second" || fail "$route: the second of two runs failed"

  # A run killed with SIGKILL ends its entry, and the next run passes.
  start_run gate_a "$route"
  killed=$run_pid
  if entry_started gate_a "$killed"; then
    entry="$(cat "$tmp/gate_a.pid")"
    kill -KILL "$killed"
    wait "$killed" 2>/dev/null
    # The entry gets its signal as the run dies; it can only end.
    until gone "$entry"; do sleep 0.05; done
    start_run gate_a "$route"
    runs=$((runs + 2))
    if ! entry_started gate_a "$run_pid" || ! finish_run gate_a "$run_pid"; then
      fail "$route: the run after a killed one failed: $(cat "$tmp/gate_a.out")"
    fi
  else
    fail "$route: the entry of the run to kill did not start"
  fi
done
[ "$failures" -eq 0 ] &&
  echo "$runs runs through the routes (${routes[*]}): a held fixed path refuses none," \
    "two at once side by side in a namespace, a killed run's entry ended"
[ "$failures" -eq 0 ]
