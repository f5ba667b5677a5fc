#!/usr/bin/env bash
# How the fuzz step starts an entry, without a fuzz build: the fuzz step's
# script is sourced (it only defines lists and functions), its fixed folder is pointed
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
# Then whole runs through each route (a private mount namespace where one
# can be made, and the lock's): a fixed path held by another user's folder,
# a file or a link refuses no run and the message names which; runs side by
# side; a run killed with SIGKILL leaves no entry. A lock-route run never
# waits for another run's entry in a private /tmp, and always for a process
# working in the folder it will empty. As root, a real build (cmake and
# ninja) of a stand-in checkout as uid 65534 through the fixed path, then
# beside root's 0700 folder there, then through the fixed path again. A run
# killed during its build (stand-in cmake and ninja whose child takes a
# process group of its own) leaves no process and no lock, and the next
# one builds without waiting. Two long runs of one entry keep their logs
# apart.
# Usage: mhvx_fuzzrun_test.sh <path of cmake/fuzz/fuzz_step.sh> [starts | locks]
# (starts: the entries' starts and the routes' runs; locks: the lock
# route's waits, builds, kills and long runs; both when not named)
set -u
part="${2:-all}"
# Whether the cases of part $1 run.
in_part() { [ "$part" = all ] || [ "$part" = "$1" ]; }
# (under /tmp, where a run's private /tmp keeps it, and beside it the
# folder standing for the fixed one, which a private /tmp leaves out)
tmp="$(mktemp -d /tmp/mhvx-fuzzrun.XXXXXX)"
fixed="$tmp-fixed"
trap 'rm -rf "$tmp" "$fixed"' EXIT
# shellcheck source=/dev/null
source "$1"
set +e +o pipefail
fuzz_home="$tmp/mhvx-fuzz"
# shellcheck disable=SC2034  # read by the script's fuzz_run_entry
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

if in_part starts; then
  for setarch in accepting refusing; do
    for switch in unset 1; do
      run_case "$setarch" "$switch"
    done
  done
  [ "$failures" -eq 0 ] && echo "4 of 4 cases: -use_cmp=0 where asked, only the fixed variables"
fi

# Whole runs of a stand-in entry through each route: the run script below
# enters the route as the fuzz verbs do (fuzz_enter_route, fuzz_claim_folder),
# with $fixed standing for /tmp/mhvx-fuzz, and starts one entry that writes
# its process id and then blocks on opening its own named pipe until the
# test opens it: what the runs do side by side, or after a kill, is read
# from conditions (the id written, the process gone), never from the clock.
cat >"$tmp/run.sh" <<'RUN'
#!/bin/bash
# Usage: run.sh <the fuzz step's script> <test folder> <fixed folder> <entry>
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
route_cases=()
! in_part starts || route_cases=("${routes[@]}")
for route in "${route_cases[@]}"; do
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
      # The lock's route says it runs elsewhere, and what holds the fixed
      # path; the namespace's needs not.
      case "$held" in
        folder) holder="another user's folder" ;;
        file) holder="a file" ;;
        link) holder="a link" ;;
      esac
      if [ "$route" = lock ] && { ! grep -q "may differ from the fixed path" "$tmp/gate_a.out" ||
                                  ! grep -qF "$fixed is held by $holder:" "$tmp/gate_a.out"; }
      then
        fail "$route, $held at the fixed path: unsaid (\"held by $holder\"): $(cat "$tmp/gate_a.out")"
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
[ "$failures" -ne 0 ] || ! in_part starts ||
  echo "$runs runs through the routes (${routes[*]}): a held fixed path refuses none and" \
    "says what holds it, two at once side by side in a namespace, a killed run's entry ended"

if ! in_part locks; then
  [ "$failures" -eq 0 ]
  exit
fi

# What a lock-route run waits for: never an entry of another run working in
# a private /tmp of its own (where a namespace can be made), always a
# process that works in the folder it will empty (a run killed with SIGKILL
# left one there).
before=$failures
rm -rf "$fixed"
if [ "${routes[0]}" = namespace ]; then
  for target in gate_c; do
    cp "$dir/part/gate_a" "$dir/part/$target"
    sed -i "s/gate_a/$target/g" "$dir/part/$target"
    echo "$tmp/no-kept-findings" >"$dir/part/$target.found"
  done
  start_run gate_c namespace
  inside=$run_pid
  if entry_started gate_c "$inside"; then
    start_run gate_a lock
    beside=$run_pid
    entry_started gate_a "$beside" ||
      fail "lock: a run waited for another run's entry in a private /tmp: $(cat "$tmp/gate_a.out")"
    finish_run gate_c "$inside" || fail "namespace: the run beside a lock-route run failed"
    entry_started gate_a "$beside" queued && finish_run gate_a "$beside" ||
      fail "lock: the run beside a namespace run failed: $(cat "$tmp/gate_a.out")"
  else
    fail "namespace: the entry of the run beside a lock-route one did not start"
    kill "$inside" 2>/dev/null; wait "$inside"
  fi
else
  echo "no private mount namespace here: a lock-route run beside a namespace run is skipped"
fi
start_run gate_a lock
killed=$run_pid
if entry_started gate_a "$killed"; then
  entry="$(cat "$tmp/gate_a.pid")"
  # A process of the user's own, working in the run's folder.
  rm -f "$tmp/worker.gate" && mkfifo "$tmp/worker.gate"
  (cd "$fixed/gate_a/scratch" && exec bash -c 'read -r _ <"$0"' "$tmp/worker.gate") &
  worker=$!
  until [ "$(readlink "/proc/$worker/cwd")" = "$fixed/gate_a/scratch" ]; do sleep 0.05; done
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null
  until gone "$entry"; do sleep 0.05; done
  start_run gate_b lock
  next=$run_pid
  until grep -qs "still uses $fixed; waiting" "$tmp/gate_b.out" || [ -s "$tmp/gate_b.pid" ] ||
        ! kill -0 "$next" 2>/dev/null; do
    sleep 0.05
  done
  grep -q "still uses $fixed; waiting" "$tmp/gate_b.out" ||
    fail "lock: a run did not wait for a process working in its folder: $(cat "$tmp/gate_b.out")"
  [ ! -s "$tmp/gate_b.pid" ] || fail "lock: a run started its entry beside a process in its folder"
  echo >"$tmp/worker.gate"
  wait "$worker"
  entry_started gate_b "$next" queued && finish_run gate_b "$next" ||
    fail "lock: the run after the folder's last process ended failed: $(cat "$tmp/gate_b.out")"
else
  fail "lock: the entry of the run to kill did not start"
fi
[ "$failures" -ne "$before" ] ||
  echo "a lock-route run waits for a process in its folder, not for another run's private /tmp"

# A build run from a stand-in checkout ($1: its folder) through the fixed
# path's stand-in as the fuzz verbs build: its driver (mhvx.sh) sources the
# script under test and builds its one entry with build_fuzz, then runs it.
make_checkout() {
  mkdir -p "$1"
  cat >"$1/mhvx.sh" <<'DRIVER'
#!/bin/bash
set -euo pipefail
# shellcheck source=/dev/null
source "$MHVX_FUZZRUN_SCRIPT"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
fuzz_home="$MHVX_FUZZRUN_FIXED"
jobs=2
install_missing() { :; }
fuzz_targets=("standin_fuzz part 1")
mhvx_args=("$@")
build_fuzz standin_fuzz
"$fuzz_home/bin/part/standin_fuzz"
echo "built through $fuzz_home"
DRIVER
}
export MHVX_FUZZRUN_SCRIPT="$script" MHVX_FUZZRUN_FIXED="$fixed"

# A real build (cmake and ninja, the compiler standing in for clang): as
# uid 65534, a checkout built through the fixed path builds again when
# root's 0700 folder holds that path (ninja's deps log names a header
# through it), then through the fixed path once more.
before=$failures
if [ "$(id -u)" = 0 ]; then
  chmod 711 "$tmp"
  checkout="$tmp/checkout"
  make_checkout "$checkout"
  # The script under test copied where uid 65534 can read it: the clone
  # may sit in a folder only its owner enters (a mktemp -d folder).
  cp "$script" "$tmp/fuzz_step.sh" && chmod 644 "$tmp/fuzz_step.sh"
  export MHVX_FUZZRUN_SCRIPT="$tmp/fuzz_step.sh"
  cat >"$checkout/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(standin CXX)
add_executable(standin_fuzz standin.cpp)
set_target_properties(standin_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/part)
CMAKE
  printf 'inline int standin() { return 7; }\n' >"$checkout/standin.h"
  printf '#include "standin.h"\nint main() { return standin() == 7 ? 0 : 1; }\n' \
    >"$checkout/standin.cpp"
  mkdir -m 755 "$tmp/cc"
  printf '#!/bin/sh\nexec c++ "$@"\n' >"$tmp/cc/clang++"
  printf '#!/bin/sh\nexec cc "$@"\n' >"$tmp/cc/clang"
  chmod 755 "$tmp/cc/clang" "$tmp/cc/clang++"
  chown -R 65534:65534 "$checkout"
  # One build as that user on the lock's route; its output in $tmp/$1.out.
  build_as_other() {
    setpriv --reuid 65534 --regid 65534 --clear-groups env HOME=/nonexistent \
      PATH="$tmp/cc:$PATH" MHVX_FUZZ_NAMESPACE=0 bash "$checkout/mhvx.sh" >"$tmp/$1.out" 2>&1
  }
  rm -rf "$fixed"
  if ! build_as_other first || ! grep -qF "built through $fixed" "$tmp/first.out"; then
    fail "lock, a real build through the fixed path failed: $(cat "$tmp/first.out")"
  elif ! grep -aqF "$fixed/src/standin.h" "$checkout/build-fuzz/.ninja_deps"; then
    fail "lock, a real build: ninja's deps log does not name the header through the fixed path"
  else
    mkdir -m 700 "$fixed"
    if ! build_as_other held || ! grep -qF "is held by another user's folder" "$tmp/held.out"
    then
      fail "lock, a real build with root's folder at the fixed path: $(cat "$tmp/held.out")"
    elif ! grep -q "configured and built afresh" "$tmp/held.out"; then
      fail "lock, a real build through another path did not say it builds afresh: $(cat "$tmp/held.out")"
    fi
    rm -rf "$fixed"
    if ! build_as_other after || ! grep -qF "built through $fixed" "$tmp/after.out"; then
      fail "lock, a real build through the fixed path after another failed: $(cat "$tmp/after.out")"
    fi
  fi
  [ "$failures" -ne "$before" ] ||
    echo "3 real builds as uid 65534: the fixed path, root's folder there, the fixed path again"
else
  echo "not root: the real builds as another user beside root's folder are skipped"
fi

# A run killed with SIGKILL during its build: stand-in cmake and ninja on
# PATH record their descriptors, and ninja starts a child in a session and
# process group of its own, which works in build-fuzz/ and runs a program
# from there. No process of the run is left (none with a descriptor, a
# working folder or a program in build-fuzz/ or the run's folder), none of
# them held a lock, and the next run builds without waiting.
standin="$tmp/standin"
mkdir -p "$standin"
cat >"$standin/cmake" <<STANDIN
#!/bin/bash
echo \$\$ >>"$tmp/build.pids"
ls -l /proc/\$\$/fd >>"$tmp/build.fds"
[ "\$1" != --build ] || { cd "\$2" && exec ninja; }
STANDIN
cat >"$standin/ninja" <<STANDIN
#!/bin/bash
echo \$\$ >>"$tmp/build.pids"
ls -l /proc/\$\$/fd >>"$tmp/build.fds"
mkdir -p part && printf '#!/bin/sh\n' >part/standin_fuzz && chmod +x part/standin_fuzz
if [ -e "$tmp/block" ]; then
  cp /bin/sleep ./compile-standin
  setsid bash -c 'ls -l /proc/\$\$/fd >>"\$0/build.fds"; echo \$\$ | tee -a "\$0/build.pids" >"\$0/child.pid"
    exec ./compile-standin infinity' "$tmp" &
  wait
fi
STANDIN
chmod +x "$standin/cmake" "$standin/ninja"
killco="$tmp/killed-checkout"
make_checkout "$killco"

# The processes with a descriptor, a working folder or a program in the
# killed run's build-fuzz/ or the fixed path, one id a line.
leftovers() {
  # (A process in a private /tmp names them from its bound folder on.)
  local id
  {
    find /proc/[0-9]*/cwd /proc/[0-9]*/exe /proc/[0-9]*/fd -maxdepth 1 \
      \( -lname "*/${killco##*/}/build-fuzz" -o -lname "*/${killco##*/}/build-fuzz/*" \
         -o -lname "*/${fixed##*/}" -o -lname "*/${fixed##*/}/*" \) -print 2>/dev/null |
      cut -d/ -f3
    for id in $(cat "$tmp/build.pids" 2>/dev/null); do gone "$id" || echo "$id"; done
  } | sort -u
}

before=$failures
for route in "${routes[@]}"; do
  rm -rf "$fixed" "$tmp/build.fds" "$tmp/build.pids" "$tmp/child.pid"
  : >"$tmp/block"
  (
    export PATH="$standin:$PATH"
    [ "$route" = namespace ] || export MHVX_FUZZ_NAMESPACE=0
    exec bash "$killco/mhvx.sh" >"$tmp/killed.out" 2>&1
  ) &
  killed=$!
  while [ ! -s "$tmp/child.pid" ] && kill -0 "$killed" 2>/dev/null; do sleep 0.05; done
  if [ ! -s "$tmp/child.pid" ]; then
    fail "$route: the stand-in build did not start: $(cat "$tmp/killed.out")"
    continue
  fi
  kill -KILL "$killed"
  wait "$killed" 2>/dev/null
  killed_at=${EPOCHREALTIME/[.,]/}
  # A watchdog, not a bound: a run that ends its build ends it at once.
  until left="$(leftovers)" && [ -z "$left" ]; do
    [ $((${EPOCHREALTIME/[.,]/} - killed_at)) -lt 30000000 ] || break
    sleep 0.05
  done
  took=$(((${EPOCHREALTIME/[.,]/} - killed_at) / 1000))
  if [ -n "$left" ]; then
    fail "$route: 30 s after a SIGKILL during the build, processes of the run are left:" \
      "$(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null; echo; done)"
  else
    echo "$route: nothing of the run killed during its build was left after $took ms"
  fi
  if grep -E -- "-> (.*/${killco##*/}/build-fuzz|.*/${fixed##*/})\$" "$tmp/build.fds"; then
    fail "$route: the build's processes held the run's lock descriptors (above)"
  fi
  # The next run, with anything left still there.
  rm -f "$tmp/block"
  (
    export PATH="$standin:$PATH"
    [ "$route" = namespace ] || export MHVX_FUZZ_NAMESPACE=0
    exec bash "$killco/mhvx.sh" >"$tmp/next.out" 2>&1
  ) &
  next=$!
  while kill -0 "$next" 2>/dev/null && ! grep -qs waiting "$tmp/next.out"; do sleep 0.05; done
  ! grep -q waiting "$tmp/next.out" ||
    fail "$route: the run after a killed one waited: $(cat "$tmp/next.out")"
  for p in $left; do kill -KILL "$p" 2>/dev/null; done
  if ! wait "$next" || ! grep -qF "built through" "$tmp/next.out"; then
    fail "$route: the run after a killed one failed: $(cat "$tmp/next.out")"
  fi
done
[ "$failures" -ne "$before" ] ||
  echo "${#routes[@]} runs killed during their builds: no process left, no lock held, no wait"

# Two long runs of one entry from one checkout, side by side: each keeps its
# own log, and each finding's message names the log of the run that found
# it.
before=$failures
cat >"$dir/part/find_fuzz" <<ENTRY
#!/bin/bash
home="\${PWD%/find_fuzz/findings}"
echo "a run in \$home: \$*"
echo \$\$ >"\$home.started"
read -r _ <"\$home.gate"
echo "found by \$home" >"crash-\${home##*/}"
exit 1
ENTRY
chmod +x "$dir/part/find_fuzz"
echo "$tmp/no-kept-findings" >"$dir/part/find_fuzz.found"
for n in 1 2; do
  mkfifo "$tmp/long-$n.gate"
  (
    # shellcheck disable=SC2030,SC2034  # the run's own surroundings
    fuzz_home="$tmp/long-$n" fuzz_targets=("find_fuzz part 1") norandom=() cmp_flags=()
    mkdir -m 700 "$fuzz_home" "$fuzz_home/bin"
    fuzz_copy_entry find_fuzz part
    fuzz_long_runs 5 find_fuzz
  ) >"$tmp/long-$n.out" 2>&1 &
  eval "long_$n=\$!"
done
for n in 1 2; do
  pid="long_$n"
  while [ ! -s "$tmp/long-$n.started" ] && kill -0 "${!pid}" 2>/dev/null; do sleep 0.05; done
done
for n in 1 2; do
  [ ! -s "$tmp/long-$n.started" ] || echo >"$tmp/long-$n.gate"
  pid="long_$n"
  wait "${!pid}" && fail "long run $n: a finding did not fail the run"
done
logs=()
for n in 1 2; do
  log="$(sed -nE "s|^fuzz: find_fuzz found .*/crash-long-$n \(log: (.*)\); to keep it:\$|\1|p" \
    "$tmp/long-$n.out")"
  logs+=("$log")
  if [ -z "$log" ]; then
    fail "long run $n: no message names its finding and log: $(cat "$tmp/long-$n.out")"
  elif ! grep -qx "a run in $tmp/long-$n: .*" "$log" || grep -q "long-$((3 - n))" "$log"; then
    fail "long run $n: its log $log holds: $(cat "$log")"
  fi
done
[ "${logs[0]}" != "${logs[1]}" ] || fail "two long runs of one entry named one log: ${logs[0]}"
[ "$failures" -ne "$before" ] ||
  echo "2 long runs of one entry side by side: two logs, each finding names its own"

[ "$failures" -eq 0 ]
