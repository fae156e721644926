#!/usr/bin/python3
"""Composes the generated images the way the editor draws them, for looking at.

usage: preview.py OUT.png [--images DIR] [--scale S]
"""
import argparse
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lib import ROOT  # noqa: E402
from layout import RECTS  # noqa: E402

# rect key, resource, frame count, frame shown, destination covers (w, h) or upper half only
PLACES = [
    ("drive", "temp_binary_data_186", 60, 38, False),
    ("outp", "temp_binary_data_189", 60, 29, False),
    ("ratio", "temp_binary_data_185", 6, 2, False),
    ("decay", "temp_binary_data_192", 6, 5, False),
    ("intrim", "temp_binary_data_206", 130, 90, False),
    ("outtrim", "temp_binary_data_206", 130, 20, False),
    ("drymix", "temp_binary_data_190", 60, 59, False),
    ("lp", "temp_binary_data_207", 60, 12, False),
    ("hp", "temp_binary_data_208", 60, 9, False),
    ("meter", "temp_binary_data_187", 60, 44, False),
    ("left", "temp_binary_data_195", 38, 30, False),
    ("right", "temp_binary_data_195", 38, 35, False),
    ("save", "temp_binary_data_228", 2, 0, True),
    ("delete", "temp_binary_data_214", 2, 0, True),
    ("previous", "temp_binary_data_219", 2, 0, True),
    ("next", "temp_binary_data_227", 2, 1, True),
    ("ag", "temp_binary_data_184", 2, 1, False),
    ("ultra", "temp_binary_data_193", 2, 0, False),
    ("power", "temp_binary_data_191", 2, 1, False),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--images", default=os.path.join(ROOT, "resources", "images"))
    ap.add_argument("--scale", type=float, default=1.0)
    a = ap.parse_args()
    s = a.scale
    bg = Image.open(os.path.join(a.images, "temp_binary_data_188.png")).convert("RGBA")
    canvas = bg.resize((round(bg.width * s), round(bg.height * s)), Image.LANCZOS)
    for key, res, n, f, half in PLACES:
        strip = Image.open(os.path.join(a.images, res + ".png")).convert("RGBA")
        fh = strip.height // n
        frame = strip.crop((0, f * fh, strip.width, (f + 1) * fh))
        x, y, w, h = RECTS[key]
        if half:
            h = h // 2
        frame = frame.resize((max(1, round(w * s)), max(1, round(h * s))), Image.LANCZOS)
        canvas.alpha_composite(frame, (round(x * s), round(y * s)))
    canvas.convert("RGB").save(a.out)


if __name__ == "__main__":
    main()
