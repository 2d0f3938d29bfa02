#!/usr/bin/env bash
# Renders the application icon (packaging/icons/q47dpv.svg) to the PNG sizes the desktop menus use
# and to a Windows .ico for the installer. The results are committed; run this again after
# changing the drawing. Needs rsvg-convert (Debian: librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
SVG=packaging/icons/q47dpv.svg
OUT=packaging/icons
SIZES="16 32 48 64 128 256"
for size in $SIZES; do
  mkdir -p "$OUT/hicolor/${size}x${size}/apps"
  rsvg-convert -w "$size" -h "$size" "$SVG" -o "$OUT/hicolor/${size}x${size}/apps/q47dpv.png"
done
# An .ico may hold PNG pictures as they are: a directory of entries, then the PNG data.
python3 - "$OUT/q47dpv.ico" $(for s in $SIZES; do echo "$OUT/hicolor/${s}x${s}/apps/q47dpv.png"; done) <<'PY'
import struct, sys
target, pngs = sys.argv[1], sys.argv[2:]
images = [open(p, "rb").read() for p in pngs]
offset = 6 + 16 * len(images)
header = struct.pack("<HHH", 0, 1, len(images))
entries = b""
for data in images:
    width, height = struct.unpack(">II", data[16:24])  # from the PNG's IHDR chunk
    entries += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(target, "wb") as f:
    f.write(header + entries + b"".join(images))
PY
echo "icons written to $OUT"
