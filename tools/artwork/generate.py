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


def frames_of(draw, *args):
    """A strip of the frames draw(*args) returns, each as RGBA."""
    return lambda strip: stack(draw(*args))


def ring(kind):
    return lambda strip: stack(kind(parts.RingGauge()))


def level_bar(strip):
    return np.concatenate(parts.bar_frames(), axis=0)


# How each catalogue image is drawn; the catalogue gives the size the drawing must have and how
# it is stored.
RECIPES = {
    "background": background,
    "needleMeter": needle,
    "driveKnob": knob("drive", knobs.pointer_angles_60),
    "outputKnob": knob("outp", knobs.pointer_angles_60),
    "mixKnob": knob("drymix", knobs.pointer_angles_60),
    "attackKnob": knob("ratio", knobs.pointer_angles_6),
    "releaseKnob": knob("decay", knobs.pointer_angles_6),
    "trimRing": ring(parts.ring_bipolar),
    "lowPassRing": ring(parts.ring_reverse),
    "highPassRing": ring(parts.ring_forward),
    "levelBar": level_bar,
    "autoGainCap": frames_of(parts.push_button, (1.0, 0.30, 0.45)),
    "ultraCap": frames_of(parts.push_button, (0.15, 0.88, 1.0)),
    "powerLever": frames_of(parts.power_lever),
    "saveIcon": frames_of(parts.preset_icon, "save"),
    "deleteIcon": frames_of(parts.preset_icon, "delete"),
    "previousIcon": frames_of(parts.preset_icon, "previous"),
    "nextIcon": frames_of(parts.preset_icon, "next"),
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
