"""Regenerates images and compares them with the committed ones, pixel by pixel.

The drawing is deterministic, but numpy's float32 sums are not the same on every processor:
on another machine a few pixels of the knob strips come out 1 step (of 255) apart. So the
committed set counts as reproduced when, per image, no channel of any pixel differs by more
than MAX_STEP and at most MAX_SHARE of the pixels differ at all. A changed drawing moves far
more pixels, or by more.
"""
import os
import tempfile

import numpy as np
from PIL import Image

from . import generate

MAX_STEP = 1
MAX_SHARE = 0.001


def rgba(path):
    return np.asarray(Image.open(path).convert("RGBA")).astype(np.int16)


def difference(a_path, b_path):
    """(largest channel difference, pixels that differ, pixels) of two images of the same size;
    None when their sizes differ."""
    a, b = rgba(a_path), rgba(b_path)
    if a.shape != b.shape:
        return None
    d = np.abs(a - b).max(axis=2)
    return int(d.max()), int((d > 0).sum()), int(d.size)


def within_tolerance(step, changed, pixels):
    return step <= MAX_STEP and changed <= MAX_SHARE * pixels


def compare(strips, images_dir, jobs, log=print):
    """Regenerates `strips` into a scratch folder; returns the faults found (empty: reproduced)."""
    errors = []
    with tempfile.TemporaryDirectory(prefix="artwork-") as out:
        generate.generate(strips, out, jobs, log=lambda m: None)
        for s in strips:
            committed = os.path.join(images_dir, s.file)
            if not os.path.isfile(committed):
                errors.append(f"{s.file} missing")
                continue
            d = difference(committed, os.path.join(out, s.file))
            if d is None:
                errors.append(f"{s.file}: the regenerated image has another size")
                continue
            step, changed, pixels = d
            verdict = "ok" if within_tolerance(step, changed, pixels) else "DIFFERS"
            log(f"{s.file}  {changed:8d} of {pixels:8d} pixels differ, by at most {step}: {verdict}")
            if verdict != "ok":
                errors.append(f"{s.file}: {changed} pixels differ, by up to {step} (allowed: up to "
                              f"{MAX_STEP} in {MAX_SHARE:.1%} of the pixels)")
    return errors
