# The fuzz step of bash mhvx.sh (test --fuzz, fuzz [NAME] [SECONDS]): the
# entries' list, the clang build of the entries in the fixed folder, the
# run's route to that folder (a private mount namespace, else a lock), the
# fixed surroundings each entry runs in, and the runs themselves. Sourced by
# mhvx.sh (and by tools/tests/mhvx_fuzzrun_test.sh); it only defines lists
# and functions. From the script that sources it, the functions take root
# (the checkout), packages and install_missing (the build adds clang), and
# mhvx_args (the command line a namespace's run starts again with).

# How many builds and runs at once (the sourcing script's, else
# MHVX_JOBS, else one per core).
jobs="${jobs:-${MHVX_JOBS:-$(nproc 2>/dev/null || echo 2)}}"

# The fuzz entries: name, folder in the build tree, inputs the CI step runs
# (the replayed seeds and kept findings count among them).
fuzz_targets=("vccommrec_fuzz basictk/vccomm 15000" "btktext_fuzz platform/btk 50000"
              "soapreader_fuzz platform/soap 12000" "soapdirect_fuzz platform/soap 5000"
              "lzw_fuzz coretools 2500"
              "pfaname_fuzz coretools 7000" "msgcat_fuzz coretools 2000"
              "msgformat_fuzz coretools 1500"
              "pfatext_fuzz coretools 3000" "ugcpart_fuzz coretools 1500"
              "tri_fuzz coretools 6000" "expr_fuzz coretools 40000"
              "ugcvalue_fuzz coretools 3000" "ugcline_fuzz coretools 1500"
              "ugcstruct_fuzz coretools 400" "libcat_fuzz coretools 1000"
              "ugcmenu_fuzz coretools 1000" "ugcheader_fuzz coretools 500"
              "ugctoc_fuzz coretools 1500" "ugctag_fuzz coretools 400"
              "ugcround_fuzz coretools 300"
              "wcsconv_fuzz coretools 100000" "syncjournal_fuzz wld 2500")
# libFuzzer's seed for the CI step (0 would be a random one).
fuzz_seed=20261217

# The clang tree of the fuzz entries (build-fuzz/) with the named entries
# built, inside the fixed folder (fuzz_claim_folder, below), which it claims
# after entering the run's route (fuzz_enter_route). Two runs from one
# checkout build one after the other under a lock of its build-fuzz/ (held
# until the named programs are copied out of it), then run side by side.
# The compiler sees the checkout only through the fixed name
# /tmp/mhvx-fuzz/src (a link to it), so that source names (__FILE__, a
# lambda's type name, debug paths) take the same room in clones at paths of
# other lengths (the compiler's working folder, the build folder as the
# system names it, is mapped to that name in the debug sections), and the
# programs find their libraries relative to themselves ($ORIGIN): every
# clone loads the same bytes at the same addresses. No compiler cache: one
# that serves an object another checkout compiled gives that checkout's
# bytes (its folder in the debug sections) to this one.
build_fuzz() {
  packages+=(clang libclang-rt-14-dev)
  install_missing
  fuzz_keep=("$root")
  fuzz_enter_route bash "$(realpath "$root/mhvx.sh")" "${mhvx_args[@]}"
  fuzz_end_with_run
  fuzz_claim_folder
  dir="$root/build-fuzz"
  fuzz_build_tree "$@"
}

# Configures build-fuzz/ ($dir) through the fixed folder's link to the
# checkout and builds the named entries there, then copies them into the
# fixed folder, all under the lock of build-fuzz/.
fuzz_build_tree() {
  local src="$fuzz_home/src" lock
  mkdir -p "$dir"
  exec {lock}<"$dir"
  fuzz_locks+=("$lock")
  if ! flock -n "$lock"; then
    echo "fuzz: another run builds in $dir; waiting for it"
    flock "$lock"
  fi
  ln -s "$root" "$src"
  fuzz_configured_through "$src/build-fuzz"
  fuzz_unlocked env CCACHE_DISABLE=1 CC=clang CXX=clang++ cmake -S "$src" -B "$src/build-fuzz" \
    -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DMHVX_SANITIZE=ON \
    -DMHVX_FUZZ=ON -DMHVX_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fdebug-prefix-map=$(cd "$root" && pwd -P)=$src" \
    -DCMAKE_BUILD_RPATH_USE_ORIGIN=ON -DMHVX_COMPONENTS= >/dev/null
  fuzz_unlocked env CCACHE_DISABLE=1 cmake --build "$src/build-fuzz" -j "$jobs" --target "$@"
  fuzz_copy_programs "$@"
  exec {lock}<&-
  unset 'fuzz_locks[-1]'
}

# A tree configured through another path than $1 (this run's name of
# build-fuzz/) is configured and built afresh through it: its cache, and
# ninja's logs, whose deps name the headers through the old path (which
# another user's folder may now hold, so that ninja cannot even look at
# them). The run says so.
fuzz_configured_through() {
  local through="$1" cache="$dir/CMakeCache.txt" was
  [ -f "$cache" ] || return 0
  was="$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")"
  [ "$was" != "$through" ] || return 0
  echo "fuzz: $dir was configured through ${was:-another path}: it is configured and built" \
    "afresh through $through"
  rm -rf "${dir:?}/CMakeCache.txt" "$dir/CMakeFiles" "$dir/.ninja_deps" "$dir/.ninja_log"
}

# The lock descriptors this run holds (build-fuzz/, the fixed folder).
fuzz_locks=()

# Runs a command without the run's lock descriptors, which no process it
# starts inherits: a lock is the run's, never its build's.
fuzz_unlocked() {
  (
    for fd in "${fuzz_locks[@]}"; do eval "exec $fd<&-"; done
    exec "$@"
  )
}

# A run ends in any way (SIGKILL included) with its build: every process it
# starts from here on carries MHVX_FUZZ_RUN (a text of this run's own) in
# its environment, and a watcher of its own session, started before, kills
# each process that carries it once the run has ended, until none is left.
# (The entries run under env -i; they end with the run by their parent's
# death signal, fuzz_run_entry.)
fuzz_end_with_run() {
  local tag
  tag="$$.${EPOCHREALTIME/[.,]/}.$RANDOM"
  # shellcheck disable=SC2016  # expanded by the watcher's shell
  setsid -f bash -c 'cd / || exit
    tail --pid="$0" -s 0.1 -f /dev/null
    # (grep answers 2 where it could not read some of them: only its list counts)
    while ids="$(grep -lzsx -- "MHVX_FUZZ_RUN=$1" /proc/[0-9]*/environ)"; [ -n "$ids" ]; do
      for id in $ids; do id="${id#/proc/}"; kill -KILL "${id%/environ}" 2>/dev/null; done
      sleep 0.05
    done' "$$" "$tag" </dev/null >/dev/null 2>&1
  export MHVX_FUZZ_RUN="$tag"
}

# What an entry sees is the same whoever runs it from whichever checkout, so
# that one tree gives one answer: libFuzzer learns from the values its entry
# compares, and stack addresses (below the environment and argument strings),
# names of files and folders, the host's name and process ids are among them.
# Each entry runs under `env -i` with only the variables below, each a
# constant text, started by a fixed name from the fixed folder
# /tmp/mhvx-fuzz (never $TMPDIR, which differs from user to user): its
# programs and libraries are copied in (bin/), and each entry has there its
# corpus, its kept findings (copied in), its findings (the current folder),
# its scratch folder (FUZZ_SCRATCH_DIR), HOME and TMPDIR. Host names are
# fixed in the entries (cmake/fuzz/fuzz_fixed_host.cpp). Which folder holds
# that path is the run's route (fuzz_enter_route).
fuzz_home=/tmp/mhvx-fuzz
fuzz_env=(PATH=/usr/bin:/bin LC_ALL=C.UTF-8 TZ=UTC)
# Entries whose comparisons still take a value that differs between runs:
# they learn from no comparison (-use_cmp=0). MHVX_FUZZ_NO_CMP=1 runs every
# entry that way (the fallback where address randomisation cannot be
# turned off), so that the fallback can be tried anywhere.
# msgformat_fuzz formats its messages with pointers among the arguments (a
# directive may read one as a number), so an address reaches the texts it
# compares: one run as another user took one such value into its
# dictionary and parted from the others at its 731st input.
fuzz_no_cmp=(msgformat_fuzz)

# Run in the new mount namespace, still privileged in it, with the top
# folder of the fixed path under /tmp ($1), the entries of the host's /tmp
# to keep, one a line ($2), a new empty folder of the host's /tmp ($3) and
# the command after them: that folder is bound over /tmp, a private /tmp on
# the file system of the host's (the entries see the same file system, its
# order of names and its sizes, as on the lock's route), in which each
# entry kept (the top folder of the checkout, where it lies under /tmp) is
# bound at its place, so that the checkout has the same path inside (the
# same compiler flags: no rebuild whichever route a run takes). A bind over
# /tmp/mhvx-fuzz alone would fail where another user left a file or a link
# there. As another user, the command then runs in a second user namespace
# under the user's own ids, without capabilities.
# shellcheck disable=SC2016  # expanded by the namespace's shell
fuzz_private_tmp='set -e
own="$1" keep="$2" private="$3"; shift 3
cd /tmp
mount --bind "$private" /tmp
while IFS= read -r entry; do
  if [ -z "$entry" ] || [ "$entry" = "$own" ] || [ -e "/tmp/$entry" ]; then
    continue
  elif [ -d "$entry" ]; then
    mkdir "/tmp/$entry" && mount -c --rbind "./$entry" "/tmp/$entry"
  elif [ -e "$entry" ]; then
    : >"/tmp/$entry" && mount -c --bind "./$entry" "/tmp/$entry"
  fi
done <<<"$keep"
cd /
export MHVX_FUZZ_ROUTE=namespace
if [ -n "${MHVX_FUZZ_IDS:-}" ]; then
  exec unshare --user --map-user="${MHVX_FUZZ_IDS%:*}" --map-group="${MHVX_FUZZ_IDS#*:}" -- "$@"
fi
exec "$@"'

# The top folder of the fixed path in /tmp, which a private /tmp leaves out.
fuzz_own_top() {
  local rest="${fuzz_home#/tmp/}"
  echo "${rest%%/*}"
}

# The entries of the host's /tmp that hold the paths given (their real
# paths), one a line: what a private /tmp keeps.
fuzz_kept_tops() {
  local path rest
  for path in "$@"; do
    path="$(realpath -- "$path")"
    case "$path" in
      /tmp/*) rest="${path#/tmp/}"; echo "${rest%%/*}" ;;
    esac
  done
}

# The command that makes that namespace: root needs a mount namespace
# alone; another user needs a user namespace that may mount (and its ids).
fuzz_unshare_command() {
  if [ "$(id -u)" = 0 ]; then
    fuzz_unshare=(unshare --mount --propagation private)
  else
    export MHVX_FUZZ_IDS="$(id -u):$(id -g)"
    fuzz_unshare=(unshare --user --map-root-user --mount --propagation private)
  fi
}

# The run's route, taken before its build. Where a private mount namespace
# can be made, the script runs again in it with the command given (the
# same process: a signal or a kill meant for it reaches it), and there
# /tmp/mhvx-fuzz is an empty folder of its own, whatever another user or
# run left at that path: runs from any checkouts and users run side by
# side. Elsewhere (the system refuses the namespace, or
# MHVX_FUZZ_NAMESPACE=0 asks for the other route) the step says so and
# fuzz_claim_folder holds /tmp/mhvx-fuzz under a lock, one run at a time.
# The private /tmp keeps the checkout and the paths of fuzz_keep.
fuzz_enter_route() {
  if [ "${MHVX_FUZZ_ROUTE:-}" = namespace ]; then
    unset MHVX_FUZZ_ROUTE MHVX_FUZZ_IDS
    fuzz_route=namespace
    return 0
  fi
  local why keep private
  if [ "${MHVX_FUZZ_NAMESPACE:-1}" = 0 ]; then
    why="MHVX_FUZZ_NAMESPACE=0"
  else
    fuzz_unshare_command
    keep="$(fuzz_kept_tops "${fuzz_keep[@]}")"
    private="$(mktemp -d /tmp/mhvx-fuzz-private.XXXXXX)"
    if why="$("${fuzz_unshare[@]}" bash -c "$fuzz_private_tmp" mhvx-fuzz "$(fuzz_own_top)" \
      "" "$private" true 2>&1)"; then
      # The private folder is removed once this process has ended (the
      # same process in the namespace), by a watcher of its own session,
      # whatever ended it.
      setsid bash -c 'tail --pid="$0" -f /dev/null; rm -rf "$1"' "$$" "$private" \
        </dev/null >/dev/null 2>&1 &
      exec "${fuzz_unshare[@]}" bash -c "$fuzz_private_tmp" mhvx-fuzz "$(fuzz_own_top)" \
        "$keep" "$private" "$@"
    fi
    rm -rf "$private"
    why="$(head -n 1 <<<"$why")"
  fi
  fuzz_route=lock
  echo "fuzz: no private mount namespace here (${why:-refused}): this run holds" \
    "$fuzz_home under a lock, one run at a time"
}

# The fixed folder, made empty and this run's; removed when the script
# ends. In a private /tmp it is new. On the lock's route it is made, locked
# and emptied once no process uses it any more (the entries of a run killed
# meanwhile end with it, but may still be ending); where another user's
# folder, a file or a link holds the path, the run goes on in a folder of
# its own and says that its answer may differ from the fixed path's.
fuzz_claim_folder() {
  if [ "${fuzz_route:-}" = namespace ]; then
    mkdir -p "${fuzz_home%/*}"
    mkdir -m 700 "$fuzz_home"
    trap 'rm -rf "$fuzz_home"' EXIT
    echo "fuzz: $fuzz_home is this run's own, in a private /tmp (mount namespace)"
    return 0
  fi
  local tries=0 fd
  while :; do
    mkdir -m 700 "$fuzz_home" 2>/dev/null || true
    local holder
    if holder="$(fuzz_path_holder "$fuzz_home")"; then
      local fixed="$fuzz_home"
      fuzz_home="$(mktemp -d "${fixed%/*}/mhvx-fuzz-XXXXXX")"
      trap 'rm -rf "$fuzz_home"' EXIT
      echo "fuzz: $fixed is held by $holder: this run uses $fuzz_home, a folder of its own;" \
        "its answer may differ from the fixed path's"
      return 0
    fi
    exec {fd}<"$fuzz_home"
    fuzz_locks+=("$fd")
    if ! flock -n "$fd"; then
      echo "fuzz: another run holds $fuzz_home; waiting for it"
      flock "$fd"
    fi
    # A run that ended while this one waited removed the folder it held:
    # only the folder the path still names is this run's.
    if [ "$(stat -c %d:%i "$fuzz_home" 2>/dev/null)" = \
         "$(stat -L -c %d:%i "/proc/$$/fd/$fd")" ] && [ ! -L "$fuzz_home" ]; then
      break
    fi
    exec {fd}<&-
    unset 'fuzz_locks[-1]'
    tries=$((tries + 1))
    [ "$tries" -lt 10 ] || { echo "fuzz: cannot hold $fuzz_home" >&2; exit 1; }
  done
  trap 'rm -rf "$fuzz_home"' EXIT
  fuzz_wait_unused
  # What a killed run left.
  find "$fuzz_home" -mindepth 1 -maxdepth 1 -exec rm -rf {} +
}

# What holds path $1 that is not this user's folder: "a link", "a file"
# (anything else that is not a folder) or "another user's folder"; fails
# (prints nothing) when the path is this user's folder.
fuzz_path_holder() {
  if [ -L "$1" ]; then
    echo "a link"
  elif [ ! -d "$1" ]; then
    echo "a file"
  elif [ ! -O "$1" ]; then
    echo "another user's folder"
  else
    return 1
  fi
}

# Waits until no process runs from the fixed folder or works in it: the
# entries of a killed run get their signal as it dies, after its lock is
# already free. A process counts when the folder or program its link names
# is the very one this run sees at that path: an entry of another run whose
# folder has that name in a private /tmp of its own does not.
fuzz_wait_unused() {
  local said="" busy
  while :; do
    busy="$(fuzz_first_user "$fuzz_home")"
    [ -n "$busy" ] || return 0
    [ -n "$said" ] || echo "fuzz: $busy still uses $fuzz_home; waiting for it to end"
    said=1
    sleep 0.1
  done
}

# The first process (/proc/ID) that works in folder $1 or runs a program
# from it, as this process sees that folder; nothing when none does.
fuzz_first_user() {
  local link named seen
  while IFS= read -r link; do
    named="$(readlink "$link" 2>/dev/null)" || continue
    seen="$(stat -L -c %d:%i "$link" 2>/dev/null)" || continue
    if [ "$seen" = "$(stat -c %d:%i "$named" 2>/dev/null)" ]; then
      echo "${link%/*}"
      return 0
    fi
  done < <(find /proc -mindepth 2 -maxdepth 2 \( -name cwd -o -name exe \) \
    \( -lname "$1" -o -lname "$1/*" \) -print 2>/dev/null || true)
}

# Every library of the built tree copied into the fixed folder's bin/, at
# its place in the tree (the programs find their libraries relative to
# themselves), and the named entries' programs.
fuzz_copy_programs() {
  local target entry
  mkdir "$fuzz_home/bin"
  ( cd "$dir" && find . -path ./long -prune -o \( -name '*.so' -o -name '*.so.*' \) -print0 |
      xargs -0 -r cp -P --parents -t "$fuzz_home/bin" )
  for target in "$@"; do
    for entry in "${fuzz_targets[@]}"; do
      read -r name folder _ <<<"$entry"
      [ "$name" != "$target" ] || fuzz_copy_entry "$target" "$folder"
    done
  done
}

# One entry's program copied from the built tree into bin/.
fuzz_copy_entry() {
  local target="$1" folder="$2"
  mkdir -p "$fuzz_home/bin/$folder"
  cp "$dir/$folder/$target" "$fuzz_home/bin/$folder/"
}

# One entry's folders in the fixed folder, its kept findings copied in.
fuzz_entry_folders() {
  local target="$1" folder="$2" found
  mkdir "$fuzz_home/$target"
  for place in corpus kept findings scratch home tmp; do
    mkdir "$fuzz_home/$target/$place"
  done
  found="$(cat "$dir/$folder/$target.found")"
  [ ! -d "$found" ] || cp -R "$found/." "$fuzz_home/$target/kept/"
}

# Runs one entry in its folders with libFuzzer's arguments after the target;
# its output goes to the file $log. Started in the background (`&`), the
# entry takes the place of that subshell: the script is its parent, and it
# is killed when the script ends in any way (SIGKILL included), so that no
# entry outlives its run. (Where the script died before the entry could ask
# for that, it does not start.)
fuzz_run_entry() {
  local target="$1" folder="$2" log="$3"; shift 3
  local flags=("${cmp_flags[@]}")
  if [ ${#flags[@]} -eq 0 ] && printf '%s\n' "${fuzz_no_cmp[@]}" | grep -Fx -- "$target" >/dev/null
  then
    flags=(-use_cmp=0)
  fi
  local home="$fuzz_home/$target" fd parent
  read -r _ _ _ parent _ <"/proc/$BASHPID/stat"
  # The entry opens its files at the lowest free descriptors, and libraries
  # are mapped below a gap the stack's limit sets: neither may depend on the
  # shell that runs the step.
  for fd in /proc/$BASHPID/fd/*; do
    fd="${fd##*/}"
    [ "$fd" -le 2 ] || [ "$fd" = 255 ] || eval "exec $fd>&-" 2>/dev/null || true
  done
  ulimit -S -s 8192 || { echo "fuzz: the stack's limit cannot be set to 8 MiB" >&2; return 1; }
  cd "$home/findings" || return 1
  # shellcheck disable=SC2016  # expanded by the started shell
  exec setpriv --pdeathsig KILL -- bash -c '[ "$PPID" = "$0" ] && exec "$@"' "$parent" \
    "${norandom[@]}" env -i "${fuzz_env[@]}" HOME="$home/home" TMPDIR="$home/tmp" \
    FUZZ_SCRATCH_DIR="$home/scratch" "$fuzz_home/bin/$folder/$target" "$@" "${flags[@]}" \
    -print_final_stats=1 "$home/corpus" "$home/kept" </dev/null >"$log" 2>&1
}

# Random runs (libFuzzer's seed 0) of the named entries ($2...) for $1
# seconds each, as many at once as there are cores, in the fixed
# surroundings of the CI step. The corpus of build-fuzz/long/ grows from run
# to run (copied in and back); findings (crash-, leak-, timeout- and oom-
# files, not libFuzzer's slow-unit- notes) are copied to its findings/
# folders until one is kept by hand. Each run of an entry writes a log of
# its own (build-fuzz/long/logs/, named by the entry, the time and the run),
# so that runs side by side keep theirs apart, and a finding's message
# names the log of the run that found it. Fails when a run found something.
fuzz_long_runs() {
  local seconds="$1" target folder log status=0 found finding entry
  shift
  local -A logs=()
  norandom=()
  cmp_flags=()
  mkdir -p "$dir/long/logs"
  for entry in "${fuzz_targets[@]}"; do
    read -r target folder _ <<<"$entry"
    printf '%s\n' "$@" | grep -Fx -- "$target" >/dev/null || continue
    mkdir -p "$dir/long/corpus/$target" "$dir/long/findings/$target"
    fuzz_entry_folders "$target" "$folder"
    cp -R "$dir/long/corpus/$target/." "$fuzz_home/$target/corpus/"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    log="$(mktemp --suffix=.log "$dir/long/logs/$target.$(date -u +%Y%m%dT%H%M%SZ).XXXXXX")"
    logs[$target]="$log"
    echo "fuzz: $target for ${seconds}s (log: $log)"
    fuzz_run_entry "$target" "$folder" "$log" -seed=0 -max_total_time="$seconds" &
  done
  wait
  for entry in "${fuzz_targets[@]}"; do
    read -r target folder _ <<<"$entry"
    [ -n "${logs[$target]:-}" ] || continue
    cp -R "$fuzz_home/$target/corpus/." "$dir/long/corpus/$target/"
    found="$(cat "$dir/$folder/$target.found")"
    for finding in "$fuzz_home/$target/findings"/{crash,leak,timeout,oom}-*; do
      [ -f "$finding" ] || continue
      cp "$finding" "$dir/long/findings/$target/"
      finding="$dir/long/findings/$target/${finding##*/}"
      echo "fuzz: $target found $finding (log: ${logs[$target]}); to keep it:"
      echo "  mkdir -p $found && cp $finding $found/"
      status=1
    done
  done
  [ "$status" = 0 ] && echo "fuzz: no finding"
  return "$status"
}

# Address randomisation changes stack and library addresses from run to run.
# The runs start with it off (setarch -R); where the system refuses that
# (some containers do), or MHVX_FUZZ_NO_CMP=1 asks for it, they learn from no
# comparison instead (-use_cmp=0), which the step says.
fuzz_fixed_addresses() {
  norandom=()
  cmp_flags=()
  if [ "${MHVX_FUZZ_NO_CMP:-0}" = 1 ]; then
    cmp_flags=(-use_cmp=0)
    echo "fuzz: MHVX_FUZZ_NO_CMP=1: the runs learn from no comparison (-use_cmp=0)"
  fi
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
  elif [ ${#cmp_flags[@]} -eq 0 ]; then
    cmp_flags=(-use_cmp=0)
    echo "fuzz: address randomisation cannot be turned off here: the runs learn from no" \
      "comparison (-use_cmp=0)"
  fi
}

# CI's runs: every entry of the list, a fixed count of inputs each from
# the fixed seed, in the fixed folder; fails when one found a fault.
fuzz_ci_runs() {
  echo "fuzz: ${#fuzz_targets[@]} entries, $jobs at once, seed $fuzz_seed, in $fuzz_home"
  # Each run is single-threaded: as many run at once as there are cores;
  # their outputs are printed in list order, and any finding fails the step.
  # Each entry's status is waited for in list order, so a finding is
  # reported with its log instead of ending the script unseen. Every run
  # starts from empty corpus, findings and scratch folders: what a run
  # before left there would change what this one runs. Each entry's
  # corpus and findings are copied back to build-fuzz/ at the end.
  local -A started=()
  local entry target folder runs rc place lines status=0
  for entry in "${fuzz_targets[@]}"; do
    read -r target folder runs <<<"$entry"
    fuzz_entry_folders "$target" "$folder"
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_run_entry "$target" "$folder" "$dir/$target.log" \
      -seed="$fuzz_seed" -runs="$runs" -reload=0 &
    started[$target]=$!
  done
  for entry in "${fuzz_targets[@]}"; do
    read -r target folder runs <<<"$entry"
    rc=0
    wait "${started[$target]}" || rc=$?
    for place in corpus findings; do
      rm -rf "${dir:?}/$place/$target" && mkdir -p "$dir/$place"
      cp -R "$fuzz_home/$target/$place" "$dir/$place/$target"
    done
    echo "fuzz: $target, $runs inputs"
    lines=12
    [ "$rc" = 0 ] || lines=80
    tail -n "$lines" "$dir/$target.log" 2>/dev/null || echo "fuzz: $target left no log"
    if [ "$rc" != 0 ]; then
      echo "fuzz: $target ended with status $rc; findings in $dir/findings/$target"
      status=1
    fi
  done
  return "$status"
}
