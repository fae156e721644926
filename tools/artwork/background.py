"""The editor background: black anodised top band over a brushed gunmetal panel,
with every caption and printed scale placed around the controls' rectangles."""
import math

import cairo
import numpy as np

from .lib import blur, cairo_mask, clock, down, font, norm3, over_opaque, rrect, smoothstep, text_mask
from .layout import BAND_H, CANVAS, KNOBS, RECTS, knob_centre

W, H = CANVAS
SS = 2
INK = (0.90, 0.89, 0.85)
INK_DIM = (0.62, 0.62, 0.60)
ACCENT = (0.22, 0.45, 0.95)


def _brushed(rng, h, w, streak, amp):
    n = rng.standard_normal((h, w)).astype(np.float32)
    # horizontal brushing: long streaks along x, independent rows
    k = streak
    c = np.cumsum(np.pad(n, ((0, 0), (k, k)), mode="wrap"), axis=1)
    s = (c[:, 2 * k:] - c[:, :-2 * k]) / math.sqrt(2 * k)
    s = s[:, :w]
    row = rng.standard_normal((h, 1)).astype(np.float32)
    return amp * (0.7 * s + 0.5 * row)


def _label_pos(cx, cy, deg, dist, text, size):
    """Centre of a label whose box keeps `dist` from the knob centre along `deg`."""
    f = font(size * SS)
    tw = f.getlength(text) / SS
    th = size * 0.72
    ux, uy = clock(deg)
    d = dist + 0.5 * abs(ux) * tw + 0.5 * abs(uy) * th
    return cx + ux * d, cy + uy * d


def _ticks(c, cx, cy, r0, r1, degs, width):
    c.set_line_width(width)
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    for d in degs:
        ux, uy = clock(d)
        c.move_to(cx + ux * r0, cy + uy * r0)
        c.line_to(cx + ux * r1, cy + uy * r1)
    c.stroke()


def _dots(c, cx, cy, r, degs, rad):
    for d in degs:
        ux, uy = clock(d)
        c.new_sub_path()
        c.arc(cx + ux * r, cy + uy * r, rad, 0, 2 * math.pi)
    c.fill()


def knob_scales():
    """Printed scales: (tick drawing callback, list of label items)."""
    draws, labels = [], []

    def a60(p, K=59):
        return -150.0 + 300.0 * (p * K) / 59.0

    # COMPRESS 0..10
    cx, cy = knob_centre("drive")
    R = KNOBS["drive"][1]
    major = [a60(n / 10) for n in range(11)]
    minor = [a60((n + 0.5) / 10) for n in range(10)]
    draws.append(lambda c, cx=cx, cy=cy, R=R, major=major, minor=minor: (
        _ticks(c, cx, cy, R + 9, R + 21, major, 2.6), _ticks(c, cx, cy, R + 10, R + 16, minor, 1.6)))
    for n in range(11):
        x, y = _label_pos(cx, cy, major[n], R + 27, str(n), 22)
        labels.append((str(n), x, y, 22))
    labels.append(("COMPRESS", cx, 707, 27, "mm", 0.14))

    # MAKEUP GAIN -10 / 0 / 10 (the output look reaches frame 58 at the top of its range)
    cx, cy = knob_centre("outp")
    R = KNOBS["outp"][1]
    steps = [a60(n / 20, 58) for n in range(21)]
    draws.append(lambda c, cx=cx, cy=cy, R=R, s=steps: (
        _ticks(c, cx, cy, R + 9, R + 21, s[::5], 2.6),
        _ticks(c, cx, cy, R + 10, R + 16, [a for i, a in enumerate(s) if i % 5], 1.6)))
    for v, a in ((-10, steps[0]), (0, steps[10]), (10, steps[20])):
        t = "\u221210" if v < 0 else str(v)
        x, y = _label_pos(cx, cy, a, R + 27, t, 22)
        labels.append((t, x, y, 22))
    labels.append(("MAKEUP GAIN", cx, 707, 27, "mm", 0.14))

    # ATTACK / RELEASE: six detents from 12 o'clock to 5 o'clock
    for key, names, cap in (("ratio", ["50\u00b5s", "500\u00b5s", "10ms", "50ms", "75ms", "100ms"], "ATTACK"),
                            ("decay", ["50ms", "100ms", "200ms", "300ms", "400ms", "AUTO"], "RELEASE")):
        cx, cy = knob_centre(key)
        R = KNOBS[key][1]
        degs = [30.0 * i for i in range(6)]
        draws.append(lambda c, cx=cx, cy=cy, R=R, d=degs: (
            _ticks(c, cx, cy, R + 9, R + 19, d, 2.6)))
        for name, d in zip(names, degs):
            x, y = _label_pos(cx, cy, d, R + 26, name, 20)
            labels.append((name, x, y, 20))
        labels.append((cap, cx, 707, 27, "mm", 0.14))

    # MIX: DRY ... WET
    cx, cy = knob_centre("drymix")
    R = KNOBS["drymix"][1]
    s = [a60(n / 10) for n in range(11)]
    draws.append(lambda c, cx=cx, cy=cy, R=R, s=s: (
        _ticks(c, cx, cy, R + 9, R + 21, [s[0], s[5], s[10]], 2.6),
        _ticks(c, cx, cy, R + 10, R + 16, s[1:5] + s[6:10], 1.6)))
    for t, a in (("DRY", s[0]), ("WET", s[10])):
        x, y = _label_pos(cx, cy, a, R + 27, t, 21)
        labels.append((t, x, y, 21))
    labels.append(("MIX", cx, 707, 27, "mm", 0.14))
    return draws, labels


def render():
    rng = np.random.default_rng(20261221)
    Y, X = np.mgrid[0:H, 0:W].astype(np.float32)
    # --- materials
    panel = np.array([0.155, 0.16, 0.17], np.float32)
    light = 1.0 + 0.22 * np.exp(-(((X - 700) / 1500) ** 2 + ((Y - 150) / 700) ** 2)) - 0.10 * (Y / H)
    img = panel * light[..., None]
    img = img + _brushed(rng, H, W, 90, 0.010)[..., None]
    band = Y < BAND_H
    bcol = np.array([0.052, 0.053, 0.058], np.float32) * (1.0 + 0.25 * np.exp(-((X - 800) / 1400) ** 2))[..., None]
    bcol = bcol + _brushed(rng, H, W, 140, 0.0045)[..., None]
    img = np.where(band[..., None], bcol, img)
    # plate edges: a lit chamfer on the panel's top edge and the band's shadow on it
    img += (0.16 * smoothstep(BAND_H + 2.5, BAND_H, Y) * (Y >= BAND_H))[..., None]
    img *= (1 - 0.5 * smoothstep(BAND_H + 26, BAND_H + 2, Y) * (Y >= BAND_H + 2))[..., None]
    img += (0.05 * smoothstep(BAND_H - 3, BAND_H - 1, Y) * band)[..., None]
    # darker rim around the outer edge of the whole face
    edge = np.minimum(np.minimum(X, W - 1 - X), np.minimum(Y, H - 1 - Y))
    img *= (0.72 + 0.28 * smoothstep(0, 14, edge))[..., None]

    def shape(draw):
        return down(cairo_mask(W, H, SS, draw), SS)

    def soft(draw, r):
        return blur(shape(draw), r)

    # --- top band: output meter window, preset field, group divider
    x0, y0, x1, y1 = 80, 52, 282, 128
    win = shape(lambda c: (rrect(c, x0, y0, x1 - x0, y1 - y0, 9), c.fill()))
    rim = shape(lambda c: (rrect(c, x0 - 1.5, y0 - 1.5, x1 - x0 + 3, y1 - y0 + 3, 10), c.fill()))
    over_opaque(img, (0.33, 0.34, 0.36), rim * smoothstep(y1 + 2, y0, Y) * 0.5)
    over_opaque(img, (0.012, 0.012, 0.014), win)
    over_opaque(img, (0, 0, 0), win * smoothstep(y0 + 12, y0, Y) * 0.8)

    px, py, pw, ph = 912, 38, 500, 100
    field = shape(lambda c: (rrect(c, px, py, pw, ph, 20), c.fill()))
    rim = shape(lambda c: (rrect(c, px - 1.5, py - 1.5, pw + 3, ph + 3, 21.5), c.fill()))
    over_opaque(img, (0.30, 0.31, 0.33), rim * smoothstep(py + 30, py + ph + 2, Y))
    over_opaque(img, (0.018, 0.018, 0.021), field)
    inner = blur(1 - field, 4) * field
    over_opaque(img, (0, 0, 0), np.clip(inner * 1.6, 0, 0.9) * smoothstep(py + ph, py, Y))

    for xd in (1845, 2110):
        img[24:152, xd] *= 0.55
        img[24:152, xd + 1] = img[24:152, xd + 1] * 0.8 + 0.06

    # --- lower panel: meter bezel, sockets for the square buttons, section lines
    mx, my, mw, mh = RECTS["meter"]
    b = 16
    outer = shape(lambda c: (rrect(c, mx - b, my - b, mw + 2 * b, mh + 2 * b, 26), c.fill()))
    shadow = soft(lambda c: (rrect(c, mx - b + 5, my - b + 9, mw + 2 * b, mh + 2 * b, 26), c.fill()), 9)
    over_opaque(img, (0, 0, 0), shadow * 0.7)
    hb = blur(outer, 5) * 9.0
    gy, gx = np.gradient(hb)
    nx, ny, nz = norm3(-gx, -gy, np.ones_like(gx))
    from .lib import shade
    bez = shade(nx, ny, nz, (0.035, 0.035, 0.04), (0.50, 0.51, 0.56))
    over_opaque(img, np.clip(bez, 0, 1), outer)
    hole = shape(lambda c: (rrect(c, mx - 1, my - 1, mw + 2, mh + 2, 13), c.fill()))
    over_opaque(img, (0.01, 0.01, 0.012), hole)

    for key in ("ag", "ultra"):
        x, y, w, h = RECTS[key]
        sock = soft(lambda c, x=x, y=y, w=w, h=h: (rrect(c, x + 3, y + 3, w - 6, h - 6, 13), c.fill()), 4)
        over_opaque(img, (0, 0, 0), sock * 0.55)

    # knob wells: a faint darker disc under each big knob sells the depth
    for key, (_, R) in KNOBS.items():
        cx, cy = knob_centre(key)
        well = soft(lambda c, cx=cx, cy=cy, R=R: (c.arc(cx, cy, R + 5, 0, 2 * math.pi), c.fill()), 3)
        over_opaque(img, (0, 0, 0), well * 0.35)

    for xs in (372, 868, 1500, 2205):
        y0l, y1l = BAND_H + 40, H - 40
        img[y0l:y1l, xs] *= 0.6
        img[y0l:y1l, xs + 1] = img[y0l:y1l, xs + 1] * 0.85 + 0.045

    # vent slots on the right-hand end of the panel
    def vents(c):
        for i in range(6):
            rrect(c, 2512 + i * 17, 330, 8, 270, 4)
        c.fill()
    vm = shape(vents)
    vlip = shape(lambda c: [rrect(c, 2512 + i * 17 - 1.2, 330 - 1.5, 10.4, 273, 5) for i in range(6)] and c.fill())
    over_opaque(img, (0.34, 0.35, 0.37), np.clip(vlip - vm, 0, 1) * smoothstep(310, 630, Y))
    over_opaque(img, (0.02, 0.02, 0.024), vm)
    over_opaque(img, (0.09, 0.09, 0.10), vm * smoothstep(350, 600, Y) * 0.7)

    # screws in the corners of both plates
    for sx, sy in ((26, 26), (W - 26, 26), (26, BAND_H + 30), (W - 26, BAND_H + 30),
                   (26, H - 28), (W - 26, H - 28)):
        d = np.hypot(X - sx, Y - sy)
        m = smoothstep(10.5, 9.5, d)
        over_opaque(img, (0, 0, 0), blur(smoothstep(11, 10, np.hypot(X - sx - 2, Y - sy - 3)), 2) * 0.6)
        hx, hy = (X - sx) / 10.0, (Y - sy) / 10.0
        hz = np.sqrt(np.clip(1 - hx ** 2 - hy ** 2, 0, 1)) * 0.5 + 0.5
        sn = norm3(hx * 0.6, hy * 0.6, hz)
        sc = shade(*sn, (0.18, 0.18, 0.19), (0.7, 0.7, 0.74))
        over_opaque(img, np.clip(sc, 0, 1), m)
        ang = 0.6 + 0.9 * ((sx * 7 + sy * 13) % 10) / 10.0
        ux, uy = math.cos(ang), math.sin(ang)
        slot = smoothstep(1.6, 0.9, np.abs((X - sx) * uy - (Y - sy) * ux)) * smoothstep(8.2, 7.2, d)
        over_opaque(img, (0.03, 0.03, 0.03), slot)

    # --- printed scales and captions
    draws, labels = knob_scales()

    def scales(c):
        for d in draws:
            d(c)
        # ring-gauge end marks and the small trim scale dots
        for key in ("intrim", "outtrim", "hp", "lp"):
            x, y, w, h = RECTS[key]
            cx, cy = x + w / 2, y + h / 2
            _dots(c, cx, cy, 36.5, [-150, 150], 1.8)
            if key in ("intrim", "outtrim"):
                _dots(c, cx, cy, 36.5, [0], 1.8)
        # power lever guide marks
        x, y, w, h = RECTS["power"]
        for yy in (y + 26, y + h - 26):
            c.rectangle(x + w + 8, yy - 1.2, 14, 2.4)
        c.fill()
        # output meter: tick row under each bar
        for by in (82, 122):
            for i in range(11):
                xx = 89 + i * (220 - 36) / 10.0 + 36 * 0
                c.rectangle(xx - 0.6, by + 1, 1.2, 3 if i % 5 else 5)
        c.fill()

    ink = shape(scales)
    lx, ly, lw, lh = RECTS["power"]
    items = labels + [
        ("PRESETS", 888, 90, 24, "rm", 0.22),
        ("I", 1903.5, 32, 24), ("O", 2016.5, 32, 24), ("H", 2210.5, 32, 24), ("L", 2318.5, 32, 24),
        ("L", 66, 70, 17), ("R", 66, 110, 17),
        ("OUTPUT", 181, 30, 15, "mm", 0.3),
        ("POWER", lx + lw / 2, ly - 26, 21, "mm", 0.16),
        ("ON", lx + lw + 30, ly + 26, 20, "lm", 0.08),
        ("OFF", lx + lw + 30, ly + lh - 26, 20, "lm", 0.08),
        ("AG", RECTS["ag"][0] - 16, RECTS["ag"][1] + 51, 24, "rm", 0.08),
        ("ultra", RECTS["ultra"][0] - 16, RECTS["ultra"][1] + 51, 24, "rm", 0.02),
    ]
    tm = down(text_mask(W, H, SS, items), SS)
    # printed ink sits on the metal, slightly lifted by a hairline shadow
    allink = np.clip(ink + tm, 0, 1)
    sh = np.roll(np.roll(allink, 1, 0), 1, 1)
    over_opaque(img, (0, 0, 0), sh * 0.45 * (1 - allink))
    over_opaque(img, INK, allink * 0.95)

    # --- maker's mark in the top band
    logo = down(text_mask(W, H, SS, [("ObrantComp", 352, 84, 50, "lm", -0.01)]), SS)
    sub = down(text_mask(W, H, SS, [("NEURAL  COMPRESSOR", 355, 124, 13, "lm", 0.34)]), SS)
    over_opaque(img, (0.96, 0.96, 0.95), logo)
    over_opaque(img, ACCENT, sub)
    return np.clip(img, 0, 1)
