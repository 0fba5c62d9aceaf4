#!/usr/bin/env python3
"""The committed icons: each file's format and pixel sizes, and a 32 px icon that shows something."""
import sys
from pathlib import Path

from PIL import Image

ICONS = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "icons"

# file, format, the sizes it holds (the first is the one it opens at)
EXPECTED = [
    ("32x32.png", "PNG", [32]),
    ("128x128.png", "PNG", [128]),
    ("128x128@2x.png", "PNG", [256]),
    ("icon.png", "PNG", [512]),
    ("icon.ico", "ICO", [256, 16, 32, 48]),
    ("icon.icns", "ICNS", [512, 16, 32, 128, 256]),
]

failures = []
for name, fmt, sizes in EXPECTED:
    path = ICONS / name
    try:
        image = Image.open(path)
        image.load()
    except Exception as e:  # a missing or unreadable file is one failure among the others
        failures.append(f"{name}: cannot be read: {e}")
        continue
    if image.format != fmt:
        failures.append(f"{name}: format {image.format}, expected {fmt}")
    held = sorted(s[0] for s in image.info.get("sizes", [image.size]))
    if image.size != (sizes[0], sizes[0]) or held != sorted(sizes):
        failures.append(f"{name}: opens at {image.size} holding {held}, expected {sizes[0]} holding {sorted(sizes)}")

small = Image.open(ICONS / "32x32.png").convert("RGBA")
seen = [p for p in small.getdata() if p[3] > 0]
colors = {p[:3] for p in seen}
if len(seen) < 32 * 32 // 2 or len(colors) < 3:
    failures.append(f"32x32.png looks blank: {len(seen)} visible pixels in {len(colors)} colours")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
