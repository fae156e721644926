"""Gain-reduction needle meter: lamp-lit ivory face, hanging needle, glass in front."""
import math

import numpy as np

from .lib import blur, cairo_mask, down, grid, over, rrect, smoothstep, text_mask

W, H = 406, 295
PIVOT = (203.0, 46.0)
SWEEP = 57.0            # degrees either side of straight down
ARC_R = 168.0
LAMP = (203.0, 96.0)
MAJOR = [0, 2, 4, 6, 8, 10, 15, 20]
MINOR = [1, 3, 5, 7, 9, 12]


def frame_angle(f):
    """Needle direction from straight down, positive to the right: frame 0 at the right end."""
    return SWEEP - 2 * SWEEP * f / 59.0


def reading_angle(r):
    return frame_angle(min(r * 60.0 / 59.0, 1.0) * 59.0)


def db_angle(db):
    return reading_angle(10 ** (-db / 20.0))


def _dir(phi):
    t = math.radians(phi)
    return math.sin(t), math.cos(t)


class NeedleMeter:
    def __init__(self, ss=3):
        self.ss = ss
        s = ss
        X, Y = grid(W, H, s, 0, 0)
        px, py = PIVOT
        window = cairo_mask(W, H, s, lambda c: (rrect(c, 0, 0, W, H, 12), c.fill()))
        face = cairo_mask(W, H, s, lambda c: (rrect(c, 6, 6, W - 12, H - 12, 8), c.fill()))
        # ivory face, warm pool of light from the lamp, darker corners
        dl = np.hypot(X - LAMP[0], (Y - LAMP[1]) * 1.25)
        glow = np.exp(-(dl / 150.0) ** 2)
        vign = 1 - 0.22 * smoothstep(120, 260, np.hypot((X - 203) * 0.8, Y - 150))
        base = np.array([0.86, 0.81, 0.68], np.float32)
        warm = np.array([1.0, 0.86, 0.55], np.float32)
        col = base * (0.70 * vign)[..., None] + warm * (0.38 * glow)[..., None]
        lay = np.zeros((H * s, W * s, 4), np.float32)
        over(lay, (0.02, 0.02, 0.022), window)
        lay[..., :3] = col * face[..., None] + lay[..., :3] * (1 - face[..., None])

        ink = (0.10, 0.09, 0.08)
        red = (0.70, 0.12, 0.08)

        def scale(c):
            c.set_line_width(1.6)
            a0, a1 = frame_angle(59), frame_angle(0)
            # cairo angle of a needle direction phi (from down, to the right): 90 - phi
            c.arc(px, py, ARC_R, math.radians(90 - a1), math.radians(90 - a0))
            c.stroke()
            ux, uy = _dir(frame_angle(0))
            c.set_line_width(2.2)
            c.move_to(px + ux * ARC_R, py + uy * ARC_R)
            c.line_to(px + ux * (ARC_R + 13), py + uy * (ARC_R + 13))
            c.stroke()
            for db in MAJOR + MINOR:
                ux, uy = _dir(db_angle(db))
                ln = 13.0 if db in MAJOR else 7.5
                c.set_line_width(2.2 if db in MAJOR else 1.4)
                c.move_to(px + ux * ARC_R, py + uy * ARC_R)
                c.line_to(px + ux * (ARC_R + ln), py + uy * (ARC_R + ln))
                c.stroke()

        def red_band(c):
            c.set_line_width(5.0)
            c.arc(px, py, ARC_R - 4.5, math.radians(90 - frame_angle(0)), math.radians(90 - db_angle(10)))
            c.stroke()

        texts = []
        for db in MAJOR:
            ux, uy = _dir(db_angle(db))
            texts.append((str(db), px + ux * (ARC_R + 28), py + uy * (ARC_R + 28), 17))
        ux, uy = _dir(frame_angle(0))
        texts.append(("\u221e", px + ux * (ARC_R + 27), py + uy * (ARC_R + 27), 18))
        texts.append(("GAIN REDUCTION", 203, 168, 11.5, "mm", 0.16))
        texts.append(("dB", 203, 186, 14))
        texts.append(("ObrantComp", 203, 262, 11, "mm", 0.05))
        tm = text_mask(W, H, s, texts)
        sm = cairo_mask(W, H, s, scale)
        rb = cairo_mask(W, H, s, red_band)
        over(lay, red, rb * 0.85 * face)
        over(lay, ink, np.clip(sm + tm, 0, 1) * face * 0.92)

        # lamp: a small amber jewel with a hot core, blooming onto the face
        dlamp = np.hypot(X - LAMP[0], Y - LAMP[1])
        over(lay, (1.0, 0.72, 0.30), np.exp(-(dlamp / 30.0) ** 2) * 0.50 * face)
        over(lay, (0.22, 0.16, 0.10), smoothstep(7.5, 8.5, dlamp) * smoothstep(11.0, 10.0, dlamp))
        jewel = smoothstep(8.6, 7.6, dlamp)
        core = np.exp(-(np.hypot(X - LAMP[0] + 1.5, Y - LAMP[1] + 1.5) / 4.0) ** 2)
        jc = np.stack([np.full_like(core, 1.0), 0.62 + 0.36 * core, 0.22 + 0.7 * core], -1)
        over(lay, np.clip(jc, 0, 1), jewel)
        self.X, self.Y, self.face, self.window = X, Y, face, window
        self.base = lay
        # pivot: a small matte black cap with a turned bright ring round its edge
        dh = np.hypot(X - px, (Y - py))
        self.hub = smoothstep(17.0, 16.0, dh)
        hx, hy = (X - px) / 16.5, (Y - py) / 16.5
        hz = np.sqrt(np.clip(1 - hx ** 2 - hy ** 2, 0, 1))
        from .lib import shade
        hc = shade(hx * 0.5, hy * 0.5, 0.5 + 0.5 * hz, (0.05, 0.05, 0.055), (0.22, 0.22, 0.24))
        ring = smoothstep(12.5, 13.5, dh) * smoothstep(15.5, 14.5, dh)
        hc = hc + (0.25 * ring * np.clip(0.4 - hy, 0, 1))[..., None]
        screw = smoothstep(4.5, 3.5, dh)
        hc = hc * (1 - screw[..., None]) + (0.55 - 0.3 * hy[..., None]) * screw[..., None]
        self.hub_col = hc
        self.hub_sh = blur(smoothstep(17.0, 16.0, np.hypot(X - px - 3, Y - py - 5)), 3 * s) * 0.5

        # glass: a soft sheen from the upper left and the curved edge of a window reflection
        gl = np.clip(1 - (X + Y * 1.7) / 420.0, 0, 1) ** 2 * 0.14
        band = (Y - (62 + 0.0009 * (X - 150) ** 2))
        refl = smoothstep(-38, -30, band) * smoothstep(0, -6, band) * smoothstep(330, 40, X) * 0.075
        self.glass = (gl + refl) * face
        # the bezel lip throws a shadow onto the face, heaviest along the top
        inner = blur(1 - face, 5 * s)
        topsh = smoothstep(40, 6, Y) * 0.35
        self.lip = np.clip(inner * 0.9 + topsh, 0, 0.85) * face

    def frame(self, f):
        s = self.ss
        px, py = PIVOT
        ux, uy = _dir(frame_angle(f))
        X, Y = self.X, self.Y
        lay = self.base.copy()

        def needle_mask(ox, oy):
            t = (X - px - ox) * ux + (Y - py - oy) * uy
            d = np.abs((X - px - ox) * uy - (Y - py - oy) * ux)
            half = 1.35 - 0.55 * np.clip(t / 200.0, 0, 1)
            return ((t > -14) & (t < ARC_R + 10) & (d < half)).astype(np.float32)

        sh = blur(needle_mask(4.0, 6.0), 1.6 * s)
        over(lay, (0.15, 0.1, 0.05), sh * 0.35 * self.face)
        nm = needle_mask(0.0, 0.0)
        over(lay, (0.06, 0.05, 0.05), nm)
        # the last stretch of the needle is painted red
        t = (X - px) * ux + (Y - py) * uy
        over(lay, (0.78, 0.10, 0.06), nm * (t > ARC_R - 30))
        over(lay, (0, 0, 0), self.hub_sh * self.face)
        over(lay, np.clip(self.hub_col, 0, 1), self.hub)
        over(lay, (0, 0, 0), self.lip)
        over(lay, (1, 1, 1), self.glass)
        return down(lay, s)


def posterize(rgba8):
    """Even colour values only: invisible on the lit face, and a sixth smaller on disk."""
    out = rgba8.copy()
    out[..., :3] &= 0xFE
    return out
