"""Small controls: ring gauges, bar meter, lit push buttons, power lever, preset icons."""
import math

import cairo
import numpy as np

from .lib import (blur, cairo_mask, down, grid, norm3, over, rrect, shade, smoothstep)

# ---------------------------------------------------------------- ring gauges
RING_START, RING_END = -150.0, 150.0
RING_R, RING_W = 23.5, 5.0


def _arc(ctx, c0, c1, r, width):
    ctx.set_line_width(width)
    ctx.set_line_cap(cairo.LINE_CAP_ROUND)
    ctx.arc(32, 32, r, math.radians(c0 - 90), math.radians(c1 - 90))
    ctx.stroke()


class RingGauge:
    """64 x 64 gauge: recessed grey track with a white lit arc, small static cap inside."""

    def __init__(self, ss=4):
        self.ss = ss
        s = ss
        self.track = cairo_mask(64, 64, s, lambda c: _arc(c, RING_START, RING_END, RING_R, RING_W))
        # the track is a groove: darker along its upper inner side
        inner = cairo_mask(64, 64, s, lambda c: _arc(c, RING_START, RING_END, RING_R - 1.0, 2.0))
        X, Y = grid(64, 64, s, 32, 32)
        r = np.hypot(X, Y)
        base = layer = np.zeros((64 * s, 64 * s, 4), np.float32)
        # faint bezel ring around the track so the gauge sits in the panel
        bez = cairo_mask(64, 64, s, lambda c: _arc(c, RING_START, RING_END, RING_R, RING_W + 2.2))
        over(layer, (0.02, 0.02, 0.025), bez * 0.85)
        shadeY = np.clip(0.5 - Y / 60.0, 0, 1)
        track_col = np.stack([0.30 + 0.08 * shadeY] * 3, -1) * np.array([1, 1, 1.04], np.float32)
        over(layer, track_col, self.track)
        over(layer, (0.12, 0.12, 0.13), inner * self.track * 0.55)
        # centre cap: small knurled dark knob that does not turn
        R = 14.0
        rr = r / R
        th = np.arctan2(X, -Y)
        k = (0.5 + 0.5 * np.cos(24 * th)) ** 1.3
        h = np.where(rr < 0.62, 0.3, 0.3 - (rr - 0.62) * 0.6 + 0.02 * k * (rr > 0.7))
        h = np.where(rr < 1, h, 0) * R * s
        gy, gx = np.gradient(h)
        nx, ny, nz = norm3(-gx, -gy, np.ones_like(gx))
        col = shade(nx, ny, nz, (0.07, 0.07, 0.08), (0.45, 0.46, 0.5))
        sh = np.clip(0.6 * (1 - smoothstep(0.9, 1.25, np.hypot(X - 0.8, Y - 1.6) / R)), 0, 1)
        over(layer, (0, 0, 0), sh * (rr >= 1))
        capm = (rr < 1).astype(np.float32)
        layer[..., :3] = col * capm[..., None] + layer[..., :3] * (1 - capm[..., None])
        layer[..., 3] = capm + layer[..., 3] * (1 - capm)
        self.base = base

    def frame(self, c0, c1):
        out = self.base.copy()
        if c1 - c0 > 1e-6:
            lit = cairo_mask(64, 64, self.ss, lambda c: _arc(c, c0, c1, RING_R, RING_W - 0.6))
            glow = blur(lit, 1.6 * self.ss) * 0.55
            over(out, (0.85, 0.92, 1.0), glow * (1 - self.track) * 0.8)
            over(out, (1.0, 1.0, 1.0), lit)
        return down(out, self.ss)


def ring_bipolar(g):
    frames = [g.frame(0, 0)]
    for f in range(1, 65):
        frames.append(g.frame(-150.0 * f / 64.0, 0.0))
    frames.append(g.frame(0, 0))
    for f in range(66, 130):
        frames.append(g.frame(0.0, 150.0 * (f - 65) / 64.0))
    return frames


def ring_reverse(g):
    return [g.frame(RING_START + 300.0 * f / 59.0, RING_END) for f in range(60)]


def ring_forward(g):
    return [g.frame(RING_START, RING_START + 300.0 * f / 59.0) for f in range(60)]


# ------------------------------------------------------------------ bar meter
BAR_X0, BAR_X1, BAR_Y0, BAR_Y1 = 18, 109, 9, 19
BAR_ENDS = [21, 24, 26, 28, 31, 33, 36, 38, 41, 43, 45, 48, 50, 53, 55, 58, 60, 62, 65, 67,
            70, 72, 74, 77, 79, 82, 84, 87, 89, 91, 94, 96]
TOP_ENDS = [100, 102, 105, 107]


def bar_lit_columns(frame):
    """(fill columns, top-segment columns) lit in a frame of the bar strip."""
    if frame == 0:
        return [], []
    end = BAR_ENDS[min(frame, 32) - 1]
    fill = list(range(19, end + 1))
    top = list(range(100, TOP_ENDS[frame - 34] + 1)) if frame >= 34 else []
    return fill, top


def bar_frames():
    rows = np.arange(BAR_Y0, BAR_Y1 + 1)
    # a touch of cylinder shading across the 11 rows keeps the bar from looking flat
    prof = 1.0 + 0.05 * np.cos((rows - 14) / 5.5 * math.pi / 2) - 0.05
    frames = []
    for f in range(38):
        im = np.zeros((29, 128, 4), np.uint8)
        vals = np.full(128, 99.0)
        vals[BAR_X0] = 112.0
        fill, top = bar_lit_columns(f)
        vals[fill] = 220.0
        vals[top] = 253.0
        block = np.clip(np.rint(vals[None, :] * prof[:, None]), 0, 255)[:, BAR_X0:BAR_X1 + 1]
        lit_top = vals[BAR_X0:BAR_X1 + 1] > 250
        block[:, lit_top] = 253.0
        im[BAR_Y0:BAR_Y1 + 1, BAR_X0:BAR_X1 + 1, :3] = block[..., None]
        im[BAR_Y0:BAR_Y1 + 1, BAR_X0:BAR_X1 + 1, 3] = 255
        frames.append(im)
    return frames


# ------------------------------------------------------------ lit push buttons
def push_button(lit_rgb, ss=4):
    """99 x 101 frame pair: unlit frosted cap, then the cap glowing in `lit_rgb`."""
    w, h = 99, 101
    X, Y = grid(w, h, ss, 49.5, 50.0)
    out = []
    # bezel: dark satin metal square with a chamfer catching the key light
    bez = cairo_mask(w, h, ss, lambda c: (rrect(c, 6, 6, 87, 89, 11), c.fill()))
    bez_in = cairo_mask(w, h, ss, lambda c: (rrect(c, 13, 13, 73, 75, 7), c.fill()))
    cap = cairo_mask(w, h, ss, lambda c: (rrect(c, 16, 16, 67, 69, 6), c.fill()))
    drop = blur(cairo_mask(w, h, ss, lambda c: (rrect(c, 8, 10, 87, 89, 11), c.fill())), 2.5 * ss)
    # bezel height: a soft pillow, so its edges light up top-left and fall off bottom-right
    hb = blur(bez, 2.2 * ss) * 6.0 * ss - blur(bez_in, 1.0 * ss) * 3.0 * ss
    gy, gx = np.gradient(hb)
    nx, ny, nz = norm3(-gx, -gy, np.ones_like(gx))
    bcol = shade(nx, ny, nz, (0.05, 0.05, 0.055), (0.40, 0.41, 0.45))
    # cap: slightly domed frosted lens
    u = np.clip(np.abs(X) / 33.5, 0, 1)
    v = np.clip(np.abs(Y) / 34.5, 0, 1)
    dome = (1 - u ** 4) * (1 - v ** 4)
    hc = dome * 4.0 * ss
    gy, gx = np.gradient(hc)
    cnx, cny, cnz = norm3(-gx, -gy, np.ones_like(gx))
    for lit in (False, True):
        lay = np.zeros((h * ss, w * ss, 4), np.float32)
        over(lay, (0, 0, 0), drop * 0.6)
        if lit:
            halo = blur(cap, 6 * ss) * 0.55
            over(lay, lit_rgb, halo * (1 - bez))
        lay[..., :3] = bcol * bez[..., None] + lay[..., :3] * (1 - bez[..., None])
        lay[..., 3] = bez + lay[..., 3] * (1 - bez)
        # well between bezel and cap
        over(lay, (0.01, 0.01, 0.012), bez_in)
        if lit:
            c = np.asarray(lit_rgb, np.float32)
            core = 0.55 + 0.45 * dome
            body = c * core[..., None] + (1 - c) * (0.55 * dome ** 3)[..., None]
            body = body + shade(cnx, cny, cnz, (0, 0, 0), (0.10, 0.10, 0.10))
            glow_in = blur(bez_in - cap, 1.5 * ss).clip(0, 1)
            over(lay, c, glow_in * 0.8 * bez_in)
        else:
            body = shade(cnx, cny, cnz, (0.30, 0.30, 0.31), (0.16, 0.16, 0.17))
            body = body * (0.85 + 0.15 * dome)[..., None]
        over(lay, np.clip(body, 0, 1), cap)
        out.append(down(lay, ss))
    return out


# ----------------------------------------------------------------- power lever
def power_lever(ss=4):
    """86 x 145 frame pair: chrome bat lever in a slotted plate, down (off) then up (on)."""
    w, h = 86, 145
    cx, cy = 43.0, 72.5
    X, Y = grid(w, h, ss, cx, cy)
    plate = cairo_mask(w, h, ss, lambda c: (rrect(c, 9, 8, 68, 129, 12), c.fill()))
    drop = blur(cairo_mask(w, h, ss, lambda c: (rrect(c, 11, 12, 68, 129, 12), c.fill())), 3 * ss)
    hb = blur(plate, 2.0 * ss) * 5.0 * ss
    gy, gx = np.gradient(hb)
    nx, ny, nz = norm3(-gx, -gy, np.ones_like(gx))
    pcol = shade(nx, ny, nz, (0.09, 0.09, 0.1), (0.5, 0.5, 0.55))
    slot = cairo_mask(w, h, ss, lambda c: (rrect(c, 35, 22, 16, 101, 8), c.fill()))
    slot_sh = blur(cairo_mask(w, h, ss, lambda c: (rrect(c, 33, 19, 20, 104, 9), c.fill())), 1.5 * ss)
    # screws top and bottom of the plate
    screws = [(np.hypot(X, Y - (sy - cy)), Y - (sy - cy)) for sy in (15.5, 129.5)]
    frames = []
    for up in (False, True):
        lay = np.zeros((h * ss, w * ss, 4), np.float32)
        over(lay, (0, 0, 0), drop * 0.65)
        lay[..., :3] = pcol * plate[..., None] + lay[..., :3] * (1 - plate[..., None])
        lay[..., 3] = plate + lay[..., 3] * (1 - plate)
        for d, ys in screws:
            m = smoothstep(4.6, 4.0, d)
            sc = 0.55 - 0.25 * (Y / 145.0) + 0.25 * smoothstep(4.0, 0.0, d)
            over(lay, np.stack([sc, sc, sc * 1.02], -1), m)
            over(lay, (0.05, 0.05, 0.05), m * smoothstep(0.9, 0.5, np.abs(X - ys) / 1.414))
        over(lay, (0.0, 0.0, 0.0), slot_sh * 0.6)
        over(lay, (0.015, 0.015, 0.018), slot)
        # bat lever: tapered chrome cylinder from the pivot to a ball tip
        sgn = -1.0 if up else 1.0
        L = 46.0
        t = (Y * sgn) / L  # 0 at pivot, 1 at the tip
        half = 6.8 - 2.6 * np.clip(t, 0, 1)
        body = (t >= 0) & (t <= 1) & (np.abs(X) <= half)
        ball_c = sgn * L
        db = np.hypot(X, Y - ball_c)
        ball = db <= 8.5
        hub = np.hypot(X, Y) <= 9.5
        # cylinder normal across the lever, sphere normals for ball and hub
        xn = np.clip(X / np.maximum(half, 1e-3), -1, 1)
        cyl_n = norm3(xn, np.zeros_like(xn) - 0.1, np.sqrt(np.clip(1 - xn ** 2, 0, 1)))
        bz = np.sqrt(np.clip(8.5 ** 2 - db ** 2, 0, None)) / 8.5
        ball_n = (X / 8.5, (Y - ball_c) / 8.5, bz)
        hz = np.sqrt(np.clip(9.5 ** 2 - X ** 2 - Y ** 2, 0, None)) / 9.5
        hub_n = (X / 9.5, Y / 9.5, hz)
        # lever shadow on the plate, cast down-right
        shm = blur(((np.abs(X - 3) <= half) & (((Y - 5) * sgn / L) >= 0) & (((Y - 5) * sgn / L) <= 1)
                    | (np.hypot(X - 3, Y - 5 - ball_c) <= 8.5)).astype(np.float32), 2.5 * ss)
        over(lay, (0, 0, 0), shm * 0.55 * plate)
        hubc = shade(*hub_n, (0.15, 0.15, 0.16), (0.9, 0.9, 0.95))
        over(lay, np.clip(hubc, 0, 1), hub.astype(np.float32))
        bc = shade(*cyl_n, (0.22, 0.22, 0.23), (1.1, 1.1, 1.15))
        over(lay, np.clip(bc, 0, 1), body.astype(np.float32))
        blc = shade(*ball_n, (0.22, 0.22, 0.23), (1.1, 1.1, 1.15))
        over(lay, np.clip(blc, 0, 1), ball.astype(np.float32))
        frames.append(down(lay, ss))
    return frames


# ---------------------------------------------------------------- preset icons
def _floppy(c):
    c.move_to(17, 15)
    c.line_to(38, 15)
    c.line_to(45, 22)
    c.line_to(45, 43)
    c.arc(42, 43, 3, 0, math.pi / 2)
    c.line_to(18, 46)
    c.arc(18, 43, 3, math.pi / 2, math.pi)
    c.line_to(15, 18)
    c.arc(18, 18, 3, math.pi, 1.5 * math.pi)
    c.close_path()
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    # shutter slot and label window cut out of the body
    rrect(c, 21, 15.5, 14, 9, 1.2)
    rrect(c, 20, 31, 20, 11.5, 1.5)
    c.fill()
    c.set_fill_rule(cairo.FILL_RULE_WINDING)
    rrect(c, 29.5, 17, 3.5, 5.5, 0.8)
    c.fill()


def _bin(c):
    rrect(c, 18, 21, 24, 3.2, 1.2)
    c.fill()
    rrect(c, 26, 17, 8, 4.5, 1.5)
    c.set_line_width(2.2)
    c.stroke()
    c.move_to(20, 26)
    c.line_to(40, 26)
    c.line_to(38.2, 45)
    c.arc(35.4, 45, 2.8, 0, math.pi / 2)
    c.line_to(24.6, 47.8)
    c.arc(24.6, 45, 2.8, math.pi / 2, math.pi)
    c.close_path()
    c.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    for x in (24.5, 29.0, 33.5):
        rrect(c, x, 29.5, 2.0, 14.5, 1.0)
    c.fill()
    c.set_fill_rule(cairo.FILL_RULE_WINDING)


def _chevron(direction):
    def draw(c):
        c.set_line_width(5.5)
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.set_line_join(cairo.LINE_JOIN_ROUND)
        x0 = 35 if direction < 0 else 25
        x1 = 24 if direction < 0 else 36
        c.move_to(x0, 18)
        c.line_to(x1, 30)
        c.line_to(x0, 42)
        c.stroke()
    return draw


ICONS = {"save": (_floppy, True), "delete": (_bin, True),
         "previous": (_chevron(-1), False), "next": (_chevron(1), False)}


def preset_icon(kind, ss=4):
    draw, plate = ICONS[kind]
    w = h = 60
    glyph = cairo_mask(w, h, ss, draw)
    frames = []
    for bright in (False, True):
        lay = np.zeros((h * ss, w * ss, 4), np.float32)
        if plate:
            pm = cairo_mask(w, h, ss, lambda c: (rrect(c, 6, 6, 48, 48, 8), c.fill()))
            X, Y = grid(w, h, ss, 30, 30)
            g = 0.085 + 0.03 * np.clip(-Y / 30.0, -1, 1)
            over(lay, np.stack([g, g, g * 1.08], -1), pm)
            rim = pm - cairo_mask(w, h, ss, lambda c: (rrect(c, 7, 7, 46, 46, 7), c.fill()))
            over(lay, (0.32, 0.32, 0.35), np.clip(rim, 0, 1) * np.clip(0.7 - Y / 40.0, 0, 1))
        if bright:
            over(lay, (1, 1, 1), blur(glyph, 2.0 * ss) * 0.35)
            over(lay, (1.0, 1.0, 1.0), glyph)
        else:
            over(lay, (0.52, 0.53, 0.55), glyph)
        frames.append(down(lay, ss))
    return frames
