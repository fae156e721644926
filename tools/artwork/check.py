"""Checks a set of editor images against the catalogue: PNG colour type, pixel size, frame
geometry, the bar strip's exact lit columns and the direction each strip moves in."""
import os
import struct

import numpy as np
from PIL import Image

from . import catalogue

BUDGET = 12 * 1000 * 1000
PNG_COLOUR_TYPE = {"RGB": 2, "palette": 3, "RGBA": 6}
# frames that may repeat the one before: the bar's frame 33 is full with the top segment still dark
REPEATS = {"levelBar": {33}}

BAR_ENDS = [21, 24, 26, 28, 31, 33, 36, 38, 41, 43, 45, 48, 50, 53, 55, 58, 60, 62, 65, 67,
            70, 72, 74, 77, 79, 82, 84, 87, 89, 91, 94, 96]
TOP_ENDS = {34: 100, 35: 102, 36: 105, 37: 107}


def png_header(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    w, h, depth, ctype = struct.unpack(">IIBB", data[16:26])
    return w, h, depth, ctype, (b"tRNS" in data)


def frames(img, n):
    a = np.asarray(img.convert("RGBA"))
    fh = a.shape[0] // n
    return [a[i * fh:(i + 1) * fh] for i in range(n)]


def expected_bar(f):
    lit = set()
    top = set()
    if f >= 1:
        lit = set(range(19, BAR_ENDS[min(f, 32) - 1] + 1))
    if f >= 34:
        top = set(range(100, TOP_ENDS[f] + 1))
    return lit, top


def check_bar(name, fr, fail):
    for f, a in enumerate(fr):
        alpha = a[..., 3]
        inside = np.zeros(alpha.shape, bool)
        inside[9:20, 18:110] = True
        if not (alpha[inside] == 255).all() or not (alpha[~inside] == 0).all():
            fail(f"bar frame {f}: opaque area is not exactly x 18..109, y 9..19")
            continue
        lum = a[9:20, 18:110, :3].astype(float).mean(axis=(0, 2))
        lit, top = expected_bar(f)
        for i, v in enumerate(lum):
            x = i + 18
            want = "top" if x in top else "fill" if x in lit else "track"
            got = "top" if v >= 240 else "fill" if v >= 160 else "track"
            if want != got:
                fail(f"bar frame {f}: column {x} is {got} ({v:.0f}), expected {want}")
                break


def bright_centroid(a, thresh):
    """Centroid (x, y), relative to the frame centre, of near-white pixels on the knob top."""
    rgb = a[..., :3].astype(int)
    h, w = a.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w]
    # only the knob's top face, where the pointer is printed (the chamfer is bright too)
    face = np.hypot(xx + 0.5 - w / 2, yy + 0.5 - h / 2) < 0.24 * min(w, h)
    m = (rgb.min(axis=2) >= thresh) & (a[..., 3] > 200) & face
    ys, xs = np.nonzero(m)
    if len(xs) == 0:
        return None
    return xs.mean() - a.shape[1] / 2, ys.mean() - a.shape[0] / 2


def check_pointer(name, fr, checks, fail):
    for f, quadrant in checks:
        c = bright_centroid(fr[f], 200)
        if c is None:
            fail(f"{name} frame {f}: no pointer found")
            continue
        x, y = c
        ok = {"lower-left": x < -5 and y > 5, "lower-right": x > 5 and y > 5,
              "top": abs(x) < 0.3 * abs(y) and y < -5, "right": x > 5 and abs(y) < 0.3 * x}[quadrant]
        if not ok:
            fail(f"{name} frame {f}: pointer at ({x:.0f}, {y:.0f}), expected {quadrant}")


def ring_lit(a):
    h, w = a.shape[:2]
    ys, xs = np.mgrid[0:h, 0:w]
    r = np.hypot(xs + 0.5 - w / 2, ys + 0.5 - h / 2)
    ring = (r > 21.5) & (r < 25.5)
    rgb = a[..., :3].astype(int)
    return ((rgb.min(axis=2) >= 235) & (a[..., 3] > 200) & ring).sum()


def bipolar_ring(name, fr, fail):
    lit = [ring_lit(a) for a in fr]
    if lit[0] or lit[65]:
        fail(f"{name}: frames 0 and 65 must be unlit")
    for lo, hi in ((1, 64), (66, 129)):
        seq = lit[lo:hi + 1]
        if any(b < a for a, b in zip(seq, seq[1:])) or seq[0] == 0 or seq[-1] <= seq[0]:
            fail(f"{name}: lit arc does not grow over frames {lo}..{hi}")
    if ring_lit(np.concatenate([fr[64][:, :32], np.zeros_like(fr[64][:, 32:])], 1)) < lit[64] * 0.8:
        fail(f"{name}: frame 64 should light the left half")
    if ring_lit(np.concatenate([np.zeros_like(fr[129][:, :32]), fr[129][:, 32:]], 1)) < lit[129] * 0.8:
        fail(f"{name}: frame 129 should light the right half")


def shrinking_ring(name, fr, fail):
    lit = [ring_lit(a) for a in fr]
    if lit[59] != 0 or lit[58] == 0 or any(b > a for a, b in zip(lit, lit[1:])):
        fail(f"{name}: lit arc must shrink to a sliver at 58 and nothing at 59")


def growing_ring(name, fr, fail):
    lit = [ring_lit(a) for a in fr]
    if lit[0] != 0 or lit[59] == 0 or any(b < a for a, b in zip(lit, lit[1:])):
        fail(f"{name}: lit arc must grow from nothing at frame 0")


def check_needle(name, fr, fail):
    # the needle is what is dark in one end frame and not in the other
    a0, a59 = fr[0].astype(int), fr[59].astype(int)
    for f, side, a, b in ((0, 1, a0, a59), (59, -1, a59, a0)):
        needle = (a[..., :3].max(axis=2) < 70) & (b[..., :3].max(axis=2) - a[..., :3].max(axis=2) > 60)
        ys, xs = np.nonzero(needle)
        if len(xs) < 50 or np.sign(xs.mean() - a.shape[1] / 2) != side or ys.mean() < 0.3 * a.shape[0]:
            fail(f"needle frame {f}: needle not hanging to the {'right' if side > 0 else 'left'}")


def continuous_pointer(name, fr, fail):
    check_pointer(name, fr, [(0, "lower-left"), (30, "top"), (59, "lower-right")], fail)


def stepped_pointer(name, fr, fail):
    check_pointer(name, fr, [(0, "top"), (3, "right"), (5, "lower-right")], fail)


# What each image must show, beyond the geometry every image is checked for.
CONTENT = {
    "needleMeter": check_needle,
    "driveKnob": continuous_pointer,
    "outputKnob": continuous_pointer,
    "mixKnob": continuous_pointer,
    "attackKnob": stepped_pointer,
    "releaseKnob": stepped_pointer,
    "trimRing": bipolar_ring,
    "lowPassRing": shrinking_ring,
    "highPassRing": growing_ring,
    "levelBar": check_bar,
}


def check_strip(strip, path, fail):
    """Returns the file size, or 0 when the file is missing or no PNG."""
    name = strip.file
    if not os.path.isfile(path):
        fail(f"{name} missing")
        return 0
    size = os.path.getsize(path)
    hdr = png_header(path)
    if hdr is None:
        fail(f"{name} is not a PNG")
        return size
    pw, ph, depth, pc, trns = hdr
    ctype = PNG_COLOUR_TYPE[strip.colour]
    if (pw, ph) != (strip.width, strip.height):
        fail(f"{name} is {pw} x {ph}, expected {strip.width} x {strip.height}")
        return size
    if pc != ctype or depth != 8:
        fail(f"{name} colour type {pc}/{depth} bit, expected {ctype}/8 bit")
    if strip.colour == "palette" and not trns:
        fail(f"{name} palette image without transparency")
    img = Image.open(path)
    img.load()
    n = strip.frames
    fr = frames(img, n)
    if n > 1:
        same = {i for i in range(1, n) if np.array_equal(fr[i], fr[i - 1])} - REPEATS.get(strip.id, set())
        if same:
            fail(f"{name} frames {sorted(same)} repeat the previous frame")
    if strip.colour == "RGB":
        if img.mode != "RGB":
            fail(f"{name} is not opaque RGB")
    else:
        clear = [i for i, a in enumerate(fr) if a[0, 0, 3] or a[-1, -1, 3]]
        if clear:
            fail(f"{name} frames {clear[:5]} have corners that are not fully transparent")
    if strip.id in CONTENT:
        CONTENT[strip.id](name, fr, fail)
    return size


def check(images_dir, strips=None, readme=catalogue.README):
    """Every fault found in the images of `images_dir` (and in the README's table), as text."""
    strips = strips or catalogue.load()
    errors = []
    total = sum(check_strip(s, os.path.join(images_dir, s.file), errors.append) for s in strips)
    if total > BUDGET:
        errors.append(f"images total {total} bytes, over the {BUDGET} byte budget")
    if readme:
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        if catalogue.readme_with_table(text, catalogue.markdown_table(strips)) != text:
            errors.append(f"the table in {os.path.relpath(readme, catalogue.ROOT)} is not the catalogue's: "
                          "/usr/bin/python3 -m tools.artwork table --update-readme")
    return errors, total
