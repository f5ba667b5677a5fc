#!/usr/bin/env bash
# mhvx.sh refuses an unknown verb, option or benchmark name before it runs
# anything: each case must exit 2 with the usage ending standard error and
# nothing on standard output. --help prints the usage and each verb with
# what it does on standard output and exits 0.
# Usage: mhvx_args_test.sh <path of mhvx.sh>
set -u
script="$1"
failures=0
errfile="$(mktemp)"
trap 'rm -f "$errfile"' EXIT
usage="usage: bash mhvx.sh demo | test [--sanitize | --tsan | --fuzz] | bench [NAME]"
usage+=" | fuzz [NAME] [SECONDS] | format [--check]"
cases=("" "frob" "demo now" "test --typo" "test --sanitize extra" "test sanitize"
       "format --chek" "format --check extra" "bench --typo" "bench no_such_bench"
       "bench lzw_filter" "--help extra" "fuzz no_such_fuzz" "fuzz 0" "fuzz 10 20"
       "fuzz msgcat_fuzz 5 extra" "fuzz msgcat_fuzz lzw_fuzz" "fuzz lzw_fuzz tri_fuzz 60")
for args in "${cases[@]}"; do
  # A wrongly accepted case would start a build: the time limit ends it.
  out="$(timeout 20 bash "$script" $args 2>"$errfile")"
  rc=$?
  err="$(cat "$errfile")"
  if [ "$rc" -ne 2 ] || [ -n "$out" ] || [[ "$err" != "$usage" && "$err" != *$'\n'"$usage" ]]; then
    echo "FAILED: mhvx.sh $args: exit $rc, stdout: ${out:0:200}, stderr: ${err:0:200}"
    failures=$((failures + 1))
  fi
done
echo "$((${#cases[@]} - failures)) of ${#cases[@]} cases refused with the usage"

# A refused benchmark name comes with the valid names.
timeout 20 bash "$script" bench no_such_bench 2>"$errfile" >/dev/null
for name in lzw_bench rpc_bench; do
  if ! grep -Eq "(^| )$name( |$)" "$errfile"; then
    echo "FAILED: mhvx.sh bench no_such_bench does not list $name: $(head -c 200 "$errfile")"
    failures=$((failures + 1))
  fi
done

# A refused fuzz command names only what is wrong, and lists the entries
# only when a word is none of them.
fuzz_cases=("fuzz lzw_fuzz tri_fuzz 60|fuzz: one entry only is taken: tri_fuzz after lzw_fuzz"
            "fuzz 10 20|fuzz: the count of seconds comes last, once: 10 is followed by 20"
            "fuzz lzw_fuzz frob|fuzz: frob is neither an entry nor a count of seconds")
for entry in "${fuzz_cases[@]}"; do
  args="${entry%%|*}" said="${entry#*|}"
  timeout 20 bash "$script" $args 2>"$errfile" >/dev/null
  lines="$(grep -v '^usage: ' "$errfile")"
  if [[ "$args" == *frob ]]; then
    expected_lines="$said"$'\n'"fuzz: the entries:"
    [ "$(head -n 2 <<<"$lines")" = "$expected_lines" ] && grep -q ' tri_fuzz' <<<"$lines" || lines="!$lines"
    [ "${lines:0:1}" != "!" ] && lines="$said"
  fi
  if [ "$lines" != "$said" ]; then
    echo "FAILED: mhvx.sh $args said: ${lines:0:300} (expected: $said)"
    failures=$((failures + 1))
  fi
done

for args in "--help" "-h"; do
  out="$(timeout 20 bash "$script" $args 2>"$errfile")"
  rc=$?
  err="$(cat "$errfile")"
  missing=""
  for verb in "demo" "test" "test --sanitize" "test --tsan" "test --fuzz" "fuzz" "bench" \
    "format"; do
    grep -Eq "^  $verb( |$)" <<<"$out" || missing+=" $verb"
  done
  if [ "$rc" -ne 0 ] || [ -n "$err" ] || [ "$(head -n 1 <<<"$out")" != "$usage" ] ||
     [ -n "$missing" ]; then
    echo "FAILED: mhvx.sh $args: exit $rc, verbs missing:$missing, stderr: ${err:0:200}"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
