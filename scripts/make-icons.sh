#!/usr/bin/env bash
# Renders the page's logo (ui/favicon.svg) into the program's icons in icons/. The results are
# committed, so building needs none of these tools; `scripts/setup.sh icons` installs them.
set -euo pipefail
cd "$(dirname "$0")/.."

svg=ui/favicon.svg
out=icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for size in 16 32 48 128 256 512; do
  rsvg-convert -w "$size" -h "$size" -f png -o "$work/$size.png" "$svg"
done

cp "$work/32.png" "$out/32x32.png"
cp "$work/128.png" "$out/128x128.png"
cp "$work/256.png" "$out/128x128@2x.png"
cp "$work/512.png" "$out/icon.png"
# Small sizes as bitmaps, 256 px as PNG (-r), as Windows expects.
icotool -c -o "$out/icon.ico" "$work/16.png" "$work/32.png" "$work/48.png" -r "$work/256.png"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/128.png" "$work/256.png" \
  "$work/512.png" >/dev/null
