"""Drawing helpers shared by the artwork generator.

Layers are float32 numpy arrays. Colour work is premultiplied: an RGBA layer is
(h, w, 4) with rgb already multiplied by alpha, so "over" is one line.
Everything is rendered supersampled and box-filtered down, which is the
anti-aliasing for both the numpy shading and the cairo / PIL masks.
"""
import math
import os

import cairo
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from .catalogue import ROOT

FONT = os.path.join(ROOT, "resources", "fonts", "Manrope-SemiBold.ttf")


def grid(w, h, ss, cx, cy):
    """Sample positions (x, y) relative to (cx, cy), in output-pixel units."""
    xs = (np.arange(w * ss, dtype=np.float32) + 0.5) / ss - cx
    ys = (np.arange(h * ss, dtype=np.float32) + 0.5) / ss - cy
    return np.meshgrid(xs, ys)


def down(a, ss):
    if ss == 1:
        return a
    h, w = a.shape[0] // ss, a.shape[1] // ss
    return a.reshape(h, ss, w, ss, *a.shape[2:]).mean(axis=(1, 3))


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3.0 - 2.0 * t)


def norm3(x, y, z):
    n = np.sqrt(x * x + y * y + z * z) + 1e-12
    return x / n, y / n, z / n


def cairo_mask(w, h, ss, draw):
    """Coverage mask (h*ss, w*ss) of whatever `draw(ctx)` fills, in output units."""
    W, H = w * ss, h * ss
    surf = cairo.ImageSurface(cairo.FORMAT_A8, W, H)
    ctx = cairo.Context(surf)
    ctx.scale(ss, ss)
    ctx.set_source_rgba(0, 0, 0, 1)
    draw(ctx)
    surf.flush()
    stride = surf.get_stride()
    buf = np.frombuffer(surf.get_data(), dtype=np.uint8).reshape(H, stride)[:, :W]
    return buf.astype(np.float32) / 255.0


_fonts = {}


def font(size):
    key = int(round(size))
    if key not in _fonts:
        _fonts[key] = ImageFont.truetype(FONT, key)
    return _fonts[key]


def text_mask(w, h, ss, items):
    """items: (text, x, y, size[, anchor[, tracking]]); coverage mask at (h*ss, w*ss)."""
    img = Image.new("L", (w * ss, h * ss), 0)
    d = ImageDraw.Draw(img)
    for it in items:
        text, x, y, size = it[:4]
        anchor = it[4] if len(it) > 4 else "mm"
        track = it[5] if len(it) > 5 else 0.0
        f = font(size * ss)
        if not track:
            d.text((x * ss, y * ss), text, fill=255, font=f, anchor=anchor)
            continue
        # letter-spaced caption: lay the glyphs out by hand around the anchor
        adv = [f.getlength(c) + track * size * ss for c in text]
        total = sum(adv) - track * size * ss
        if anchor[0] == "m":
            x0 = x * ss - total / 2
        elif anchor[0] == "r":
            x0 = x * ss - total
        else:
            x0 = x * ss
        for c, a in zip(text, adv):
            d.text((x0, y * ss), c, fill=255, font=f, anchor="l" + anchor[1])
            x0 += a
    return np.asarray(img, dtype=np.float32) / 255.0


def layer(h, w):
    return np.zeros((h, w, 4), np.float32)


def over(dst, rgb, alpha):
    """Composite a straight-colour source (rgb broadcastable to h,w,3) with coverage `alpha`."""
    a = alpha[..., None]
    src = np.asarray(rgb, np.float32)
    dst[..., :3] = src * a + dst[..., :3] * (1.0 - a)
    dst[..., 3:] = a + dst[..., 3:] * (1.0 - a)
    return dst


def over_opaque(dst_rgb, rgb, alpha):
    a = alpha[..., None]
    dst_rgb[:] = np.asarray(rgb, np.float32) * a + dst_rgb * (1.0 - a)
    return dst_rgb


def to_rgba8(pm):
    """Premultiplied float layer -> straight 8-bit RGBA, fully transparent pixels zeroed."""
    a = np.clip(pm[..., 3], 0.0, 1.0)
    rgb = np.where(a[..., None] > 1e-6, pm[..., :3] / np.maximum(a[..., None], 1e-6), 0.0)
    out = np.empty(pm.shape[:2] + (4,), np.uint8)
    out[..., :3] = np.clip(np.rint(rgb * 255.0), 0, 255)
    out[..., 3] = np.clip(np.rint(a * 255.0), 0, 255)
    out[out[..., 3] == 0] = 0
    return out


def to_rgb8(rgb):
    return np.clip(np.rint(rgb * 255.0), 0, 255).astype(np.uint8)


def blur(a, radius):
    """Separable box blur applied three times (close to a gaussian), edge-clamped."""
    r = int(max(1, round(radius)))
    out = a.astype(np.float32)
    for axis in (0, 1):
        for _ in range(3):
            pad = [(0, 0)] * out.ndim
            pad[axis] = (r + 1, r)
            p = np.pad(out, pad, mode="edge")
            c = np.cumsum(p, axis=axis, dtype=np.float64)
            n = out.shape[axis]
            hi = np.take(c, np.arange(2 * r + 1, 2 * r + 1 + n), axis=axis)
            lo = np.take(c, np.arange(0, n), axis=axis)
            out = ((hi - lo) / (2 * r + 1)).astype(np.float32)
    return out


def env(rx, ry, rz):
    """Studio environment seen in a reflection direction (y down, z toward viewer).

    A big softbox high on the left, a weaker strip light on the right, a dim ceiling
    and a dark floor: this is what makes metal read as metal.
    """
    def lobe(dx, dy, dz, sharp):
        dx, dy, dz = norm3(np.float32(dx), np.float32(dy), np.float32(dz))
        c = rx * dx + ry * dy + rz * dz
        return np.exp((c - 1.0) * sharp)

    key = 1.25 * lobe(-0.55, -0.65, 0.52, 9.0)
    strip = 0.55 * lobe(0.75, -0.35, 0.55, 22.0)
    sky = 0.16 * np.clip(0.6 - ry, 0.0, 1.6)
    front = 0.10 * np.clip(rz, 0.0, 1.0)
    return key + strip + sky + front


def shade(nx, ny, nz, albedo, spec, gloss=1.0, ao=1.0):
    """Metal-ish shading: dim diffuse plus tinted environment reflection."""
    lx, ly, lz = norm3(np.float32(-0.5), np.float32(-0.7), np.float32(0.9))
    diff = np.clip(nx * lx + ny * ly + nz * lz, 0.0, 1.0)
    # reflection of the view vector (0, 0, 1)
    rx, ry, rz = 2 * nz * nx, 2 * nz * ny, 2 * nz * nz - 1
    e = env(rx, ry, rz) * gloss
    albedo = np.asarray(albedo, np.float32)
    spec = np.asarray(spec, np.float32)
    col = albedo * (0.25 + 0.85 * diff)[..., None] + spec * e[..., None]
    if not np.isscalar(ao):
        col = col * ao[..., None]
    return col


def save_png(arr, path, mode):
    img = Image.fromarray(arr, mode)
    img.save(path, format="PNG", optimize=True, compress_level=9)


def save_palette(rgba8, path):
    """Indexed PNG with per-entry alpha (tRNS); one palette for the whole strip.

    Index 255 is kept for fully transparent pixels, so cut-outs stay exactly clear
    instead of taking the nearest faint glow colour.
    """
    clear = rgba8[..., 3] == 0
    img = Image.fromarray(rgba8, "RGBA")
    q = img.quantize(colors=255, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.NONE)
    pal = np.zeros((256, 4), np.uint8)
    got = np.frombuffer(bytes(q.getpalette("RGBA")), np.uint8).reshape(-1, 4)[:255]
    pal[:len(got)] = got
    idx = np.asarray(q, np.uint8).copy()
    idx[clear] = 255
    out = Image.fromarray(idx, "P")
    out.putpalette(pal[:, :3].tobytes())
    out.save(path, format="PNG", optimize=True, compress_level=9, transparency=pal[:, 3].tobytes())


def rrect(ctx, x, y, w, h, r):
    ctx.new_sub_path()
    ctx.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    ctx.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    ctx.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    ctx.arc(x + r, y + r, r, math.pi, 1.5 * math.pi)
    ctx.close_path()


def clock(deg):
    """Unit vector for a dial angle in degrees: 0 = 12 o'clock, clockwise, y down."""
    t = math.radians(deg)
    return math.sin(t), -math.cos(t)
