#!/usr/bin/env bash
# Signs a release package with its claims as minisign's trusted comment, so the signature
# binds the bytes to one model, one version and one place in the release sequence.
#   scripts/sign-release.sh PACKAGE MODEL VERSION SEQ EXPIRES SECRET_KEY
# MODEL as the device names it (kestrelup for a tool release), VERSION as the release
# lookup's versionNumber, SEQ a decimal integer above every earlier release's for MODEL
# (a date and a counter, such as 2026121301, rise by themselves), EXPIRES the last valid
# day (YYYY-MM-DD, UTC). Writes PACKAGE.minisig beside the package; minisign asks for the
# key's password unless the key was made without one (-W).
set -euo pipefail

usage() {
  echo "usage: $0 PACKAGE MODEL VERSION SEQ EXPIRES SECRET_KEY" >&2
  exit 2
}
fail() {
  echo "$0: $*" >&2
  exit 2
}

[ $# -eq 6 ] || usage
package=$1 model=$2 version=$3 seq=$4 expires=$5 key=$6

[ -f "$package" ] || fail "no package $package"
[ -f "$key" ] || fail "no secret key $key"
# A claim is one word: a blank, an equals sign in a name or a control character would
# break the pairs apart.
for claim in "model=$model" "version=$version"; do
  value=${claim#*=}
  [ -n "$value" ] || fail "${claim%%=*} is empty"
  case $value in
    *[[:space:][:cntrl:]]*) fail "${claim%%=*} \"$value\" holds a blank or a control character" ;;
  esac
done
[[ $seq =~ ^[0-9]{1,19}$ ]] || fail "seq \"$seq\" is not a decimal integer"
[[ $expires =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && [ "$(date -u -d "$expires" +%F 2>/dev/null)" = "$expires" ] \
  || fail "expires \"$expires\" is not a day as YYYY-MM-DD"
[[ ! $expires < $(date -u +%F) ]] || fail "expires $expires is already past"

size=$(stat -c %s -- "$package")
sha256=$(sha256sum -- "$package" | cut -d' ' -f1)
comment="kestrelup-release model=$model version=$version size=$size sha256=$sha256 seq=$seq expires=$expires"
minisign -S -s "$key" -m "$package" -t "$comment"
echo "$comment"
