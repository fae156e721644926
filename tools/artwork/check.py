#!/usr/bin/python3
"""Checks the committed editor images: PNG colour type, pixel size, frame geometry,
the bar strip's exact lit columns and the direction each strip moves in.

usage: check.py [IMAGES_DIR]      exit status 1 on any mismatch
"""
import os
import struct
import sys

import numpy as np
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DIR = os.path.join(HERE, "..", "..", "resources", "images")
BUDGET = 12 * 1000 * 1000

RGB, PALETTE, RGBA = 2, 3, 6
# resource: (PNG colour type, width, height, frames)
CATALOGUE = {
    "temp_binary_data_188": (RGB, 2646, 850, 1),
    "temp_binary_data_187": (RGBA, 406, 17700, 60),
    "temp_binary_data_186": (RGBA, 209, 12540, 60),
    "temp_binary_data_189": (RGBA, 235, 13200, 60),
    "temp_binary_data_190": (RGBA, 209, 11940, 60),
    "temp_binary_data_185": (RGBA, 206, 1236, 6),
    "temp_binary_data_192": (RGBA, 199, 1176, 6),
    "temp_binary_data_206": (PALETTE, 64, 8320, 130),
    "temp_binary_data_207": (PALETTE, 64, 3840, 60),
    "temp_binary_data_208": (PALETTE, 64, 3840, 60),
    "temp_binary_data_195": (RGBA, 128, 1102, 38),
    "temp_binary_data_184": (RGBA, 99, 202, 2),
    "temp_binary_data_193": (RGBA, 99, 202, 2),
    "temp_binary_data_191": (RGBA, 86, 290, 2),
    "temp_binary_data_228": (PALETTE, 60, 120, 2),
    "temp_binary_data_214": (PALETTE, 60, 120, 2),
    "temp_binary_data_219": (PALETTE, 60, 120, 2),
    "temp_binary_data_227": (PALETTE, 60, 120, 2),
}

BAR_ENDS = [21, 24, 26, 28, 31, 33, 36, 38, 41, 43, 45, 48, 50, 53, 55, 58, 60, 62, 65, 67,
            70, 72, 74, 77, 79, 82, 84, 87, 89, 91, 94, 96]
TOP_ENDS = {34: 100, 35: 102, 36: 105, 37: 107}

errors = []


def fail(msg):
    errors.append(msg)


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


def check_bar(fr):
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


def check_pointer(name, fr, checks):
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


def check_rings(name, fr):
    lit = [ring_lit(a) for a in fr]
    if name == "temp_binary_data_206":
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
    elif name == "temp_binary_data_207":
        if lit[59] != 0 or lit[58] == 0 or any(b > a for a, b in zip(lit, lit[1:])):
            fail(f"{name}: lit arc must shrink to a sliver at 58 and nothing at 59")
    else:
        if lit[0] != 0 or lit[59] == 0 or any(b < a for a, b in zip(lit, lit[1:])):
            fail(f"{name}: lit arc must grow from nothing at frame 0")


def check_needle(fr):
    # the needle is what is dark in one end frame and not in the other
    a0, a59 = fr[0].astype(int), fr[59].astype(int)
    for f, side, a, b in ((0, 1, a0, a59), (59, -1, a59, a0)):
        needle = (a[..., :3].max(axis=2) < 70) & (b[..., :3].max(axis=2) - a[..., :3].max(axis=2) > 60)
        ys, xs = np.nonzero(needle)
        if len(xs) < 50 or np.sign(xs.mean() - a.shape[1] / 2) != side or ys.mean() < 0.3 * a.shape[0]:
            fail(f"needle frame {f}: needle not hanging to the {'right' if side > 0 else 'left'}")


def main():
    d = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_DIR
    total = 0
    for name, (ctype, w, h, n) in CATALOGUE.items():
        path = os.path.join(d, name + ".png")
        if not os.path.isfile(path):
            fail(f"{name}.png missing")
            continue
        total += os.path.getsize(path)
        hdr = png_header(path)
        if hdr is None:
            fail(f"{name}.png is not a PNG")
            continue
        pw, ph, depth, pc, trns = hdr
        if (pw, ph) != (w, h):
            fail(f"{name}.png is {pw} x {ph}, expected {w} x {h}")
        if pc != ctype or depth != 8:
            fail(f"{name}.png colour type {pc}/{depth} bit, expected {ctype}/8 bit")
        if ctype == PALETTE and not trns:
            fail(f"{name}.png palette image without transparency")
        if h % n:
            fail(f"{name}.png height {h} is not {n} frames")
            continue
        img = Image.open(path)
        img.load()
        fr = frames(img, n)
        if n > 1:
            same = [i for i in range(1, n) if np.array_equal(fr[i], fr[i - 1])]
            allowed = {"temp_binary_data_195": {33}, "temp_binary_data_206": set()}.get(name, set())
            if set(same) - allowed:
                fail(f"{name}.png frames {sorted(set(same) - allowed)} repeat the previous frame")
        if ctype != RGB:
            clear = [i for i, a in enumerate(fr) if a[0, 0, 3] or a[-1, -1, 3]]
            if clear:
                fail(f"{name}.png frames {clear[:5]} have corners that are not fully transparent")
        if name == "temp_binary_data_188" and img.mode != "RGB":
            fail("background is not opaque RGB")
        if name == "temp_binary_data_195":
            check_bar(fr)
        if name in ("temp_binary_data_186", "temp_binary_data_189", "temp_binary_data_190"):
            check_pointer(name, fr, [(0, "lower-left"), (30, "top"), (59, "lower-right")])
        if name in ("temp_binary_data_185", "temp_binary_data_192"):
            check_pointer(name, fr, [(0, "top"), (3, "right"), (5, "lower-right")])
        if name in ("temp_binary_data_206", "temp_binary_data_207", "temp_binary_data_208"):
            check_rings(name, fr)
        if name == "temp_binary_data_187":
            check_needle(fr)
    if total > BUDGET:
        fail(f"images total {total} bytes, over the {BUDGET} byte budget")
    for e in errors:
        print("FAIL:", e)
    print(f"{len(CATALOGUE)} images, {total} bytes: {'FAILED' if errors else 'ok'}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
