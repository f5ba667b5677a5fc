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
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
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
  for target in "${entries[@]}"; do fuzz_entry_folders "$target" part; done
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
[ "$failures" -eq 0 ]
