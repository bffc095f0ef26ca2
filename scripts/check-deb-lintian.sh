#!/usr/bin/env bash
# Packs the .deb of a built build folder into a temporary folder and runs lintian on
# it: no error or warning may remain apart from the tags overridden, each with its
# reason, in packaging/kestrelup.lintian-overrides, and no hardening tag even with
# --pedantic. ctest runs it as deb_lintian.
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
# (--show-overrides would make the overridden tags fail the run as well.)
lintian --fail-on error,warning --display-level ">=warning" "$deb"
# The programs carry Debian's hardening: no hardening tag at any level.
hardening=$(lintian --pedantic --display-level ">=pedantic" "$deb" | grep -E '\bhardening-' || true)
if [ -n "$hardening" ]; then
  echo "$hardening"
  echo "lintian: hardening tags on $(basename "$deb")" >&2
  exit 1
fi
echo "lintian: $(basename "$deb") clean"
