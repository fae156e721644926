"""Composes a set of images the way the editor draws them, for looking at."""
import os

from PIL import Image

from . import catalogue
from .layout import RECTS

# rect key, image id, frame shown, whether the frame covers only the upper half of the rect
PLACES = [
    ("drive", "driveKnob", 38, False),
    ("outp", "outputKnob", 29, False),
    ("ratio", "attackKnob", 2, False),
    ("decay", "releaseKnob", 5, False),
    ("intrim", "trimRing", 90, False),
    ("outtrim", "trimRing", 20, False),
    ("drymix", "mixKnob", 59, False),
    ("lp", "lowPassRing", 12, False),
    ("hp", "highPassRing", 9, False),
    ("meter", "needleMeter", 44, False),
    ("left", "levelBar", 30, False),
    ("right", "levelBar", 35, False),
    ("save", "saveIcon", 0, True),
    ("delete", "deleteIcon", 0, True),
    ("previous", "previousIcon", 0, True),
    ("next", "nextIcon", 1, True),
    ("ag", "autoGainCap", 1, False),
    ("ultra", "ultraCap", 0, False),
    ("power", "powerLever", 1, False),
]


def compose(out, images_dir, scale):
    strips = catalogue.by_id()
    bg = Image.open(os.path.join(images_dir, strips["background"].file)).convert("RGBA")
    canvas = bg.resize((round(bg.width * scale), round(bg.height * scale)), Image.LANCZOS)
    for key, image, f, half in PLACES:
        s = strips[image]
        strip = Image.open(os.path.join(images_dir, s.file)).convert("RGBA")
        frame = strip.crop((0, f * s.frame_height, strip.width, (f + 1) * s.frame_height))
        x, y, w, h = RECTS[key]
        if half:
            h = h // 2
        frame = frame.resize((max(1, round(w * scale)), max(1, round(h * scale))), Image.LANCZOS)
        canvas.alpha_composite(frame, (round(x * scale), round(y * scale)))
    canvas.convert("RGB").save(out)
