"""Renders the catalogue's images (deterministic: fixed seeds, no time or machine input)."""
import os
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

from . import background as bg, knobs, meter, parts
from .layout import KNOB_CY_SHIFT, KNOBS
from .lib import save_palette, save_png, to_rgb8, to_rgba8


def stack(frames):
    return np.concatenate([to_rgba8(f) for f in frames], axis=0)


def background(strip):
    return to_rgb8(bg.render())


def needle(strip):
    m = meter.NeedleMeter()
    return meter.posterize(stack([m.frame(f) for f in range(strip.frames)]))


def knob(key, angles):
    def draw(strip):
        style, radius = KNOBS[key]
        k = knobs.Knob(strip.width, strip.frame_height, radius, style, cy_shift=KNOB_CY_SHIFT)
        return stack([k.frame(a) for a in angles()])
    return draw


def ring(kind):
    def draw(strip):
        return stack(getattr(parts, kind)(parts.RingGauge()))
    return draw


def level_bar(strip):
    return np.concatenate(parts.bar_frames(), axis=0)


def push_button(lit_rgb):
    def draw(strip):
        return stack(parts.push_button(lit_rgb))
    return draw


def power_lever(strip):
    return stack(parts.power_lever())


def icon(kind):
    def draw(strip):
        return stack(parts.preset_icon(kind))
    return draw


# How each catalogue image is drawn; the catalogue gives its size and how it is stored.
RECIPES = {
    "background": background,
    "needleMeter": needle,
    "driveKnob": knob("drive", knobs.pointer_angles_60),
    "outputKnob": knob("outp", knobs.pointer_angles_60),
    "mixKnob": knob("drymix", knobs.pointer_angles_60),
    "attackKnob": knob("ratio", knobs.pointer_angles_6),
    "releaseKnob": knob("decay", knobs.pointer_angles_6),
    "trimRing": ring("ring_bipolar"),
    "lowPassRing": ring("ring_reverse"),
    "highPassRing": ring("ring_forward"),
    "levelBar": level_bar,
    "autoGainCap": push_button((1.0, 0.30, 0.45)),
    "ultraCap": push_button((0.15, 0.88, 1.0)),
    "powerLever": power_lever,
    "saveIcon": icon("save"),
    "deleteIcon": icon("delete"),
    "previousIcon": icon("previous"),
    "nextIcon": icon("next"),
}


def render(strip):
    """The image as a uint8 array; raises when the drawing does not have the catalogue's size."""
    arr = RECIPES[strip.id](strip)
    channels = 3 if strip.colour == "RGB" else 4
    if arr.shape != (strip.height, strip.width, channels):
        raise ValueError(f"{strip.id} is drawn {arr.shape}, the catalogue says "
                         f"{(strip.height, strip.width, channels)}")
    return arr


def write(job):
    strip, out = job
    t = time.time()
    arr = render(strip)
    path = os.path.join(out, strip.file)
    if strip.colour == "palette":
        save_palette(arr, path)
    else:
        save_png(arr, path, strip.colour)
    return strip, os.path.getsize(path), time.time() - t


def generate(strips, out, jobs, log=print):
    """Writes the strips into `out`, `jobs` at a time (slowest first, so the pool ends sooner)."""
    missing = [s.id for s in strips if s.id not in RECIPES]
    if missing:
        raise KeyError(f"no recipe for {', '.join(missing)}")
    os.makedirs(out, exist_ok=True)
    order = sorted(strips, key=lambda s: -s.width * s.height)
    t0 = time.time()
    total = 0
    with ProcessPoolExecutor(max_workers=max(1, jobs)) as ex:
        for strip, size, dt in ex.map(write, [(s, out) for s in order]):
            total += size
            log(f"{strip.file}  {size:9d} bytes  {dt:6.1f} s")
    log(f"total {total} bytes in {time.time() - t0:.1f} s")
    return total
