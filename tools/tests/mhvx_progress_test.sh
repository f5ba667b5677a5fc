#!/usr/bin/env bash
# Off a terminal, the demo's build reports itself with a plain line every
# 10 seconds while it runs, whenever the build's own lines fall. A stand-in
# `cmake` on PATH configures nothing and builds by printing three step lines,
# each 9.5 s after the one before (just before a 10-second wait would end:
# a wait that starts again at each line never ends); the demo runs
# from a copy of mhvx.sh in a temporary folder, so it builds there and stops
# at the installation step. Every gap between the demo's plain lines, from
# "configuring" to "built", must be at most 11 s.
# Usage: mhvx_progress_test.sh <path of mhvx.sh>
set -u
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/root" "$tmp/bin"
cp "$1" "$tmp/root/mhvx.sh"
cat >"$tmp/bin/cmake" <<'STANDIN'
#!/usr/bin/env bash
[ "${1:-}" = "--build" ] || exit 0
sleep 9.5; echo "[1/3] Building one"
sleep 9.5; echo "[2/3] Building two"
sleep 9.5; echo "[3/3] Linking three"
STANDIN
chmod +x "$tmp/bin/cmake"
# Each line the demo prints, stamped in microseconds as it arrives.
PATH="$tmp/bin:$PATH" bash "$tmp/root/mhvx.sh" demo 2>/dev/null |
  while IFS= read -r line; do echo "${EPOCHREALTIME/[.,]/} $line"; done >"$tmp/stamped"
sed 's/^/  /' "$tmp/stamped"
awk '
  / demo: configuring/ { on = 1 }
  on && / demo: (configuring|building|built)/ {
    if (last && $1 - last > 11000000) { printf "FAILED: %.1f s before: %s\n", ($1 - last) / 1e6, $0; bad = 1 }
    last = $1; lines++
  }
  / demo: built \(3 of 3 steps\)/ { built = 1 }
  END {
    if (!built) { print "FAILED: the build did not end with \"demo: built (3 of 3 steps)\""; bad = 1 }
    if (!bad) printf "%d plain lines, no gap over 11 s\n", lines
    exit bad
  }' "$tmp/stamped"
