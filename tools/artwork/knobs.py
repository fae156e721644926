"""Machined knobs: diamond-cut chamfer, spun top, knurled skirt, printed pointer.

The light stays where it is while the knob turns, so only the knurl and the
pointer rotate; the spun finish and its highlight are fixed, as on a photo.
"""
import math

import numpy as np

from .lib import down, grid, norm3, shade, smoothstep

STYLES = {
    "blue": dict(top=(0.035, 0.115, 0.34), top_spec=(0.30, 0.50, 0.92),
                 skirt=(0.02, 0.07, 0.23), skirt_spec=(0.20, 0.30, 0.58),
                 pointer=(0.97, 0.96, 0.92)),
    "grey": dict(top=(0.085, 0.088, 0.095), top_spec=(0.42, 0.43, 0.47),
                 skirt=(0.06, 0.062, 0.068), skirt_spec=(0.40, 0.41, 0.45),
                 pointer=(0.97, 0.96, 0.92)),
}

KNURL_TEETH = 60


def _spun_noise(rr, rng_seed=7):
    rng = np.random.default_rng(rng_seed)
    n = np.zeros_like(rr)
    for f, a in ((95.0, 0.5), (170.0, 0.35), (260.0, 0.3)):
        n += a * np.sin(rr * f + rng.uniform(0, 2 * math.pi))
    return n / 1.15


class Knob:
    """Renders frames of one knob; the angle-independent parts are computed once."""

    def __init__(self, w, h, radius, style, ss=3, cy_shift=-2.0):
        self.w, self.h, self.R, self.ss = w, h, radius, ss
        self.st = STYLES[style]
        self.cx, self.cy = w / 2.0, h / 2.0 + cy_shift
        X, Y = grid(w, h, ss, self.cx, self.cy)
        self.X, self.Y = X, Y
        r = np.hypot(X, Y)
        self.rr = r / radius
        self.th = np.arctan2(X, -Y)  # dial angle: 0 at 12 o'clock, clockwise
        # soft shadow thrown down-right on the panel, plus a tight contact shadow
        d1 = np.hypot(X - 0.05 * radius, Y - 0.10 * radius) / radius
        d2 = np.hypot(X - 0.01 * radius, Y - 0.03 * radius) / radius
        sh = 0.55 * (1 - smoothstep(0.86, 1.16, d1)) + 0.45 * (1 - smoothstep(0.95, 1.035, d2))
        self.shadow = np.clip(sh, 0, 0.85)

    def frame(self, angle_deg):
        R, ss, rr, th = self.R, self.ss, self.rr, self.th
        st = self.st
        rel = th - math.radians(angle_deg)
        k = (0.5 + 0.5 * np.cos(KNURL_TEETH * rel)) ** 2.0

        # height field in units of R
        top = rr < 0.64
        cham = (rr >= 0.64) & (rr < 0.72)
        ledge = (rr >= 0.72) & (rr < 0.76)
        h = np.zeros_like(rr)
        h = np.where(top, 0.30 + 0.018 * (rr / 0.64) ** 2, h)
        h = np.where(cham, 0.318 - (rr - 0.64) * 0.9, h)
        h = np.where(ledge, 0.246 - (rr - 0.72) * 0.15, h)
        t = np.clip((rr - 0.76) / 0.24, 0, 1)
        skirt = rr >= 0.76
        hs = 0.24 * np.sqrt(np.clip(1 - t ** 2.2, 0, 1)) + 0.028 * k * smoothstep(0.0, 0.15, t)
        h = np.where(skirt, hs, h)
        hp = h * R * ss
        gy, gx = np.gradient(hp)
        nx, ny, nz = norm3(-gx, -gy, np.ones_like(gx))

        ao = 0.55 + 0.45 * smoothstep(1.0, 0.8, rr)
        col_sk = shade(nx, ny, nz, st["skirt"], st["skirt_spec"], ao=ao)
        col_ch = shade(nx, ny, nz, (0.25, 0.26, 0.28), (0.95, 0.96, 1.0), gloss=1.1)
        col_top = shade(nx, ny, nz, st["top"], st["top_spec"])
        # spun finish: fine concentric grain and the bow-tie highlight it throws
        grain = _spun_noise(rr)
        lobe = np.zeros_like(rr)
        for c in (-0.72, math.pi - 0.72):
            d = np.angle(np.exp(1j * (th - c)))
            lobe += np.exp(-(d * d) / 0.05)
        spec = np.asarray(st["top_spec"], np.float32)
        col_top = col_top + spec * (0.22 * lobe * smoothstep(0.05, 0.6, rr) * (1 + 0.35 * grain))[..., None]
        # dark line where the chamfer meets the top, light catch on the ledge edge
        col = np.where(top[..., None], col_top, np.where(skirt[..., None], col_sk, col_ch))

        # printed pointer, slightly sunk: a shadow line on its lower-right side
        ux, uy = math.sin(math.radians(angle_deg)), -math.cos(math.radians(angle_deg))
        t0, t1, wp = 0.17 * R, 0.60 * R, 0.052 * R

        def seg(ox, oy):
            tt = np.clip((self.X - ox) * ux + (self.Y - oy) * uy, t0, t1)
            return np.hypot(self.X - ox - tt * ux, self.Y - oy - tt * uy)

        pm = (seg(0, 0) < wp / 2).astype(np.float32)
        ps = (seg(-0.5, -0.7) < wp / 2 + 0.5).astype(np.float32) * (1 - pm)
        pc = np.asarray(st["pointer"], np.float32) * (0.78 + 0.22 * smoothstep(0.6, 0.0, rr))[..., None]
        col = col * (1 - 0.45 * ps)[..., None]
        col = col * (1 - pm[..., None]) + pc * pm[..., None]

        alpha = (rr < 1.0 - 0.012 * (1 - k)).astype(np.float32)
        a = down(alpha, ss)
        c = down(col * alpha[..., None], ss)
        s = down(self.shadow, ss)
        out = np.zeros((self.h, self.w, 4), np.float32)
        out[..., :3] = c
        out[..., 3] = a + s * (1 - a)
        return out


def pointer_angles_60():
    """Continuous knobs: about 7 o'clock (frame 0) to about 5 o'clock (frame 59)."""
    return [-150.0 + 300.0 * f / 59.0 for f in range(60)]


def pointer_angles_6():
    """Stepped knobs: 12 o'clock at frame 0, then 30 degree detents to 5 o'clock."""
    return [30.0 * f for f in range(6)]
