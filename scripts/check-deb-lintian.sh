#!/usr/bin/env bash
# Packs the .deb of a built build folder into a temporary folder and runs lintian on
# it at its pedantic level: no tag of any level may remain apart from those overridden,
# each with its reason, in packaging/kestrelup.lintian-overrides. ctest runs it as
# deb_lintian.
#   scripts/check-deb-lintian.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
cpack=${CPACK:-cpack}
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: run scripts/install-deps.sh" >&2
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb=$(ls "$out"/kestrelup_*.deb)
# Every level, pedantic included: each tag kept on purpose is overridden with its reason.
# (--show-overrides would make the overridden tags fail the run as well.)
lintian --pedantic --fail-on error,warning,info,pedantic --display-level ">=pedantic" "$deb"
echo "lintian: $(basename "$deb") clean"
