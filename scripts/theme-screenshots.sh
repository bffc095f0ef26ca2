#!/usr/bin/env bash
# Pictures of the window in the silvery and black themes, in Chinese and in English,
# and in English on a 192 dpi screen, with a simulated DAC plugged in; they go to docs/
# for the README.
#   scripts/theme-screenshots.sh [English catalogue (.qm), default the built-in one]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
english="${1:-:/lang_English.qm}"

"$root/scripts/install-deps.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target kestrel_frameshot hidsim

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
mkdir -p "$folder/setting"
cp "$build/dist/setting/config.json" "$folder/setting/"
export KESTREL_HIDSIM_DEVICES="$root/sim/demo/devices.json"
export LD_PRELOAD="$build/standins/libhidsim.so"
# No release server: the lookups fail at once on a closed local port.
export KESTRELUP_RELEASE_SERVER=http://127.0.0.1:1

for theme in 0:silvery 7:black; do
  number=${theme%%:*} name=${theme#*:}
  for language in zh en; do
    args=(--folder "$folder" --theme "$number" --out "$root/docs/theme-$name-$language.png")
    [ "$language" = en ] && args+=(--catalogue "$english")
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/bin/kestrel_frameshot" "${args[@]}" >/dev/null 2>&1
    echo "docs/theme-$name-$language.png"
  done
done

# Qt scales the whole window by two on this screen; the picture has twice the pixels.
xvfb-run -a -s "-screen 0 2560x1600x24 -dpi 192" "$build/tests/bin/kestrel_frameshot" \
  --folder "$folder" --theme 0 --catalogue "$english" --out "$root/docs/screenshot-192dpi.png" >/dev/null 2>&1
echo "docs/screenshot-192dpi.png"
