"""The reference compressor ("teacher") that the 36 networks imitate.

It sees the signal exactly as a network sees it in the plug-in (after trims, drive and the user
filters) at the network's own rate, 96 kHz (2x oversampling at 48 kHz).

Design, log-domain and feed-forward (Giannoulis, Massberg & Reiss, JAES 2012):

* level x_dB = 20 log10 |x| (floor -100 dB);
* soft-knee gain computer, threshold -27 dBFS, ratio 4:1, knee 12 dB, giving the instantaneous
  gain reduction x_L = x_dB - y_G (dB, >= 0);
* smooth decoupled peak detector on x_L: a peak stage with instant attack and the setting's
  release, y1 = max(x_L, aR y1 + (1 - aR) x_L), then an attack stage
  y_L = aA y_L + (1 - aA) y1, every coefficient a = exp(-1 / (tau fs));
* programme-dependent release (AUTO): a sustain level s follows tanh(y1 / 6 dB) with a 0.4 s
  one-pole, and the release time slides log-linearly from 50 ms (s = 0: short peaks) to
  1.5 s (s = 1: sustained reduction);
* gain g = 10^(-y_L / 20); colour: out = v - c min(y_L, 20) / 10 v^3 / (1 + v^2 / k^2) with
  v = g x, c = 3, k = 0.2: an odd (third-harmonic) non-linearity that grows with the gain
  reduction (about 0.1 % THD at 5 dB, 0.4 % at 13 dB, 1 % at 20 dB of reduction on a steady
  tone) and is absent when nothing is reduced; k bounds it for loud transients that pass before
  a slow attack has reduced them.

The decoupled detector is used because its release includes the attack smoothing, so the
measured release of slow-attack settings is longer than the panel's release figure.

Settings follow the panel: "RatioKnob" R picks the attack, "DecayKnob" D the release.
"""

import ctypes
import os
import subprocess
from pathlib import Path

import numpy as np

SAMPLE_RATE = 96000
ATTACK_MS = (0.05, 0.5, 10.0, 50.0, 75.0, 100.0)
RELEASE_MS = (50.0, 100.0, 200.0, 300.0, 400.0, None)  # None = AUTO

THRESHOLD_DB = -27.0
RATIO = 4.0
KNEE_DB = 12.0
AUTO_FAST_MS = 50.0
AUTO_SLOW_MS = 1500.0
AUTO_SUSTAIN_MS = 400.0
AUTO_SUSTAIN_DB = 6.0
COLOUR = 3.0
COLOUR_KNEE = 0.2

WORK_DIR = Path(__file__).resolve().parent / "work"


class _Settings(ctypes.Structure):
    _fields_ = [(name, ctypes.c_double) for name in (
        "fs", "threshold", "ratio", "knee", "attackMs", "releaseMs",
        "autoFastMs", "autoSlowMs", "autoSustainMs", "autoSustainDb", "colour", "colourKnee")]


_lib = None


def _library():
    global _lib
    if _lib is None:
        source = Path(__file__).resolve().parent / "teacher.c"
        WORK_DIR.mkdir(parents=True, exist_ok=True)
        target = WORK_DIR / "libteacher.so"
        if not target.exists() or target.stat().st_mtime < source.stat().st_mtime:
            tmp = WORK_DIR / f"libteacher.{os.getpid()}.so"
            subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", str(tmp), str(source), "-lm"],
                           check=True)
            os.replace(tmp, target)
        lib = ctypes.CDLL(str(target))
        lib.teacher_process.argtypes = [ctypes.POINTER(_Settings)] + [ctypes.c_void_p] * 3 + [
            ctypes.c_long, ctypes.c_void_p]
        lib.teacher_process.restype = None
        _lib = lib
    return _lib


def attack_ms(ratio):
    return ATTACK_MS[ratio]


def release_ms(decay):
    """Release of the peak stage in ms; None for the programme-dependent AUTO setting."""
    return RELEASE_MS[decay]


def settings(ratio, decay, fs=SAMPLE_RATE, threshold_db=THRESHOLD_DB):
    rel = release_ms(decay)
    return _Settings(fs, threshold_db, RATIO, KNEE_DB, attack_ms(ratio),
                     -1.0 if rel is None else rel, AUTO_FAST_MS, AUTO_SLOW_MS,
                     AUTO_SUSTAIN_MS, AUTO_SUSTAIN_DB, COLOUR, COLOUR_KNEE)


def reduction_target_db(level_db):
    """Static gain reduction (dB) of the gain computer, vectorised."""
    level_db = np.asarray(level_db, dtype=np.float64)
    over = level_db - THRESHOLD_DB
    slope = 1.0 / RATIO - 1.0
    knee = -slope * (over + KNEE_DB / 2) ** 2 / (2 * KNEE_DB)
    return np.where(2 * over < -KNEE_DB, 0.0,
                    np.where(2 * np.abs(over) <= KNEE_DB, knee, -slope * over))


def process(x, ratio, decay, fs=SAMPLE_RATE, return_reduction=False, threshold_db=THRESHOLD_DB):
    """Compresses a mono float signal from a fresh state; optionally returns y_L in dB too.
    Another threshold is only for asking what a change of the design would do."""
    x = np.ascontiguousarray(x, dtype=np.float32)
    out = np.empty_like(x)
    red = np.empty_like(x) if return_reduction else None
    state = np.zeros(4, dtype=np.float64)
    s = settings(ratio, decay, fs, threshold_db)
    _library().teacher_process(ctypes.byref(s), x.ctypes.data, out.ctypes.data,
                               None if red is None else red.ctypes.data, len(x),
                               state.ctypes.data)
    return (out, red) if return_reduction else out


def colour(v, reduction_db):
    """The teacher's third-harmonic colour on the gained signal v, as teacher.c applies it."""
    v = np.asarray(v, dtype=np.float64)
    drive = COLOUR * np.minimum(reduction_db, 20.0) / 10.0
    return v - drive * v ** 3 / (1.0 + v ** 2 / COLOUR_KNEE ** 2)


def process_late(x, ratio, decay, samples=1, fs=SAMPLE_RATE):
    """The teacher with its gain applied `samples` steps late: out[n] takes the reduction y_L[n - d],
    which has read the input up to x[n - d], for its gain and its colour (nothing reduced before the
    first d samples). A network whose output is W h_t + x_t reaches the level only through h_{t-1},
    so d = 1 is the best its structure allows."""
    x = np.ascontiguousarray(x, dtype=np.float32)
    _, red = process(x, ratio, decay, fs, return_reduction=True)
    late = np.zeros(len(x), dtype=np.float64)
    late[samples:] = red[:max(len(x) - samples, 0)]
    v = x.astype(np.float64) * 10.0 ** (-late / 20.0)
    return colour(v, late).astype(np.float32)
