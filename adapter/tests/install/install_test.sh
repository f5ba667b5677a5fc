#!/usr/bin/env bash
# The installed copy: `cmake --install <build> --prefix <dir>` puts the
# adapter library and its platform libraries in <dir>/lib, each with the run
# path "$ORIGIN" only (readelf); the prefix moved elsewhere, a plain C
# program loads the moved adapter library and finds nothing of the build
# folder mapped.
#   install_test.sh <build folder> <loader program>
set -euo pipefail
build="$1" loader="$2"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mhvx-install-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/first" >"$tmp/install.log" \
  || { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }
mv "$tmp/first" "$tmp/moved"
lib="$tmp/moved/lib"
[ -f "$lib/libmhvxadapter.so" ] || fail "libmhvxadapter.so is not in <prefix>/lib"
# Every library of the build that the adapter library needs is there too.
for name in $(readelf -d "$lib/libmhvxadapter.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
  if [ -n "$(find "$build" -name "$name" -print -quit)" ]; then
    [ -f "$lib/$name" ] || fail "$name is not in <prefix>/lib"
  fi
done
for so in "$lib"/*.so; do
  dynamic="$(readelf -d "$so")"
  runpath="$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")"
  [ "$runpath" = '$ORIGIN' ] || fail "$(basename "$so"): run path \"$runpath\", not \$ORIGIN"
  ! grep -q '(RPATH)' <<<"$dynamic" || fail "$(basename "$so") carries an RPATH"
done
"$loader" "$lib/libmhvxadapter.so" "$(cd "$build" && pwd -P)/"
