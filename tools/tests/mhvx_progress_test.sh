#!/usr/bin/env bash
# Off a terminal, the demo's build reports itself with a plain line at each
# mark (every 10 seconds; 5 here, set in the copy the test runs, so the
# test takes half the time) while it runs, whenever the build's own lines
# fall. A stand-in `cmake` on PATH configures nothing and builds by printing
# two step lines, each 4.25 s after the one before (before a 5-second wait
# would end: a wait that starts again at each line never ends, and one that
# counts whole seconds from its last report finds only 4 of them at each
# line); the demo runs from a copy of mhvx.sh in a temporary folder, so it
# builds there and stops at the installation step. Every gap between the
# demo's plain lines, from "configuring" to "built", must be at most 7.5 s:
# a wait that starts again at each line leaves gaps of two steps (8.5 s),
# while a reader that a loaded machine wakes late (1.6 s late was seen)
# still passes.
# A second stand-in fails after its first step at once: the demo must name
# the failed step and never say that it built.
# Usage: mhvx_progress_test.sh <path of mhvx.sh>
set -u
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/root" "$tmp/bin" "$tmp/failing"
sed 's/^progress_every_us=10000000$/progress_every_us=5000000/' "$1" >"$tmp/root/mhvx.sh"
if ! grep -qx "progress_every_us=5000000" "$tmp/root/mhvx.sh"; then
  echo "FAILED: mhvx.sh no longer names its 10-second mark as progress_every_us=10000000"
  exit 1
fi
cat >"$tmp/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
[ "${1:-}" = "--build" ] || exit 0
sleep 4.25; echo "[1/2] Building one"
sleep 4.25; echo "[2/2] Linking two"
STANDIN
cat >"$tmp/failing/cmake" <<'STANDIN'
#!/usr/bin/env bash
[ "${1:-}" = "--build" ] || exit 0
echo "[1/3] Building one"
echo "FAILED: one.o"
exit 1
STANDIN
chmod +x "$tmp/bin/cmake" "$tmp/failing/cmake"
bad=0
# The failing build first (it takes no time): both streams, in order.
PATH="$tmp/failing:$PATH" bash "$tmp/root/mhvx.sh" demo >"$tmp/failed" 2>&1
rc=$?
sed 's/^/  /' "$tmp/failed"
if [ "$rc" -eq 0 ] || ! grep -qx "demo: FAILED at step: build" "$tmp/failed"; then
  echo "FAILED: a failed build did not end the demo at the build step (status $rc)"
  bad=1
fi
if grep -E "^demo: (built|up to date)" "$tmp/failed"; then
  echo "FAILED: a failed build reported the line above"
  bad=1
fi
# Each line the demo prints, stamped in microseconds as it arrives.
PATH="$tmp/bin:$PATH" bash "$tmp/root/mhvx.sh" demo 2>/dev/null |
  while IFS= read -r line; do echo "${EPOCHREALTIME/[.,]/} $line"; done >"$tmp/stamped"
sed 's/^/  /' "$tmp/stamped"
awk '
  / demo: configuring/ { on = 1 }
  on && / demo: (configuring|building|built)/ {
    if (last && $1 - last > 7500000) { printf "FAILED: %.1f s before: %s\n", ($1 - last) / 1e6, $0; bad = 1 }
    last = $1; lines++
  }
  / demo: built \(2 of 2 steps\)/ { built = 1 }
  END {
    if (!built) { print "FAILED: the build did not end with \"demo: built (2 of 2 steps)\""; bad = 1 }
    if (!bad) printf "%d plain lines, no gap over 7.5 s\n", lines
    exit bad
  }' "$tmp/stamped" || bad=1
exit "$bad"
