#!/usr/bin/env python3
"""The installed theme's icons and the window's: every installed hicolor icon is a PNG of its
folder's size, and every icon the window carries (_NET_WM_ICON as xprop prints it with
`-f _NET_WM_ICON 32c`) is the installed one of that size, pixel for pixel.

    window_icons.py XPROP_OUTPUT HICOLOR_FOLDER
"""
import re
import sys
from pathlib import Path

from PIL import Image

xprop_text = Path(sys.argv[1]).read_text()
hicolor = Path(sys.argv[2])

failures = []
installed = {}
for path in sorted(hicolor.glob("*/apps/local.qor.png")):
    folder = path.parent.parent.name
    try:
        image = Image.open(path)
        image.load()
    except Exception as e:  # a broken file is one failure among the others
        failures.append(f"installed {folder} icon cannot be read: {e}")
        continue
    if image.format != "PNG" or f"{image.width}x{image.height}" != folder:
        failures.append(f"installed {folder} icon is a {image.format} of {image.width}x{image.height}")
        continue
    installed[image.width] = image.convert("RGBA")
if not installed:
    failures.append(f"no icon installed in {hicolor}")


def window_icons(text):
    """(width, height, ARGB values) of each icon in the property."""
    match = re.search(r"_NET_WM_ICON\(CARDINAL\) = ([0-9, \n]+)", text)
    if not match:
        return None
    values = [int(v) for v in match.group(1).replace("\n", " ").split(",") if v.strip()]
    icons = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        pixels = values[2:2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) < width * height:
            return None
        icons.append((width, height, pixels))
        values = values[2 + width * height:]
    return icons


icons = window_icons(xprop_text)
if not icons:
    failures.append(f"window has no icon: {xprop_text[:200]!r}")
for width, height, pixels in icons or []:
    theme = installed.get(width)
    if width != height or theme is None:
        failures.append(f"window icon of {width}x{height}: the theme installs no such size ({sorted(installed)})")
        continue
    # Both straight ARGB; where a pixel is wholly transparent its colour does not count.
    differing = 0
    for argb, (r, g, b, a) in zip(pixels, theme.getdata()):
        wa, wr, wg, wb = argb >> 24 & 255, argb >> 16 & 255, argb >> 8 & 255, argb & 255
        if abs(wa - a) > 1 or (a and max(abs(wr - r), abs(wg - g), abs(wb - b)) > 1):
            differing += 1
    if differing:
        failures.append(f"window icon of {width}x{width} differs from the installed one in {differing} pixels")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
