#!/usr/bin/env bash
# mhvx.sh refuses an unknown verb or option before it runs anything: each
# case must exit 2 with the usage on standard error and nothing on standard
# output. Usage: mhvx_args_test.sh <path of mhvx.sh>
set -u
script="$1"
failures=0
errfile="$(mktemp)"
trap 'rm -f "$errfile"' EXIT
cases=("" "frob" "demo now" "test --typo" "test --sanitize extra" "test sanitize"
       "format --chek" "format --check extra")
for args in "${cases[@]}"; do
  # A wrongly accepted case would start a build: the time limit ends it.
  out="$(timeout 20 bash "$script" $args 2>"$errfile")"
  rc=$?
  err="$(cat "$errfile")"
  if [ "$rc" -ne 2 ] || [ -n "$out" ] ||
     [[ "$err" != "usage: bash mhvx.sh demo | test "*"| bench [NAME] | format [--check]" ]]; then
    echo "FAILED: mhvx.sh $args: exit $rc, stdout: ${out:0:200}, stderr: ${err:0:200}"
    failures=$((failures + 1))
  fi
done
echo "$((${#cases[@]} - failures)) of ${#cases[@]} cases refused with the usage"
[ "$failures" -eq 0 ]
