"""Fits the dense weights of a constructed network's colour pairs to the teacher; the other
dense weights are constructed.

The colour is fitted where it is heard and measured: on the harmonics of settled 1 kHz tones
over the compression range, each tone's equations scaled by the teacher's own harmonic level,
so that the model's THD follows the teacher's at every level rather than where the energy is.
"""

import numpy as np
import torch

from . import construct, net as netmod, teacher

COLOUR_PAIR = 0.5  # the second unit of a colour pair has twice the input scale
FIT_LEVELS_DB = np.arange(-24.0, 30.1, 3.0)
TONE_HZ = 1000.0
TONE_S = 1.2
WINDOW_S = 0.2
HARMONICS = range(2, 8)


def esr(target, output):
    target = np.concatenate(target) if isinstance(target, list) else target
    output = np.concatenate(output) if isinstance(output, list) else output
    return float(np.sum((target - output) ** 2) / (np.sum(target ** 2) + 1e-20))


def pre_emphasis(x, coeff=0.95):
    return np.concatenate([x[:1], x[1:] - coeff * x[:-1]])


def _harmonics(x, fs):
    """Complex amplitudes of harmonics 2-7 of the last WINDOW_S (a whole number of periods)."""
    n = int(WINDOW_S * fs)
    spec = np.fft.rfft(np.asarray(x[-n:], dtype=np.float64), axis=0)
    bins = [int(round(k * TONE_HZ * n / fs)) for k in HARMONICS]
    return spec[bins] / n


def fit_setting(ratio, decay, train=None, fs=teacher.SAMPLE_RATE):
    """train is accepted for the callers' sake; the colour is fitted on tones."""
    torch.set_num_threads(1)
    arrays = construct.build(ratio, decay, fs)
    net = netmod.from_arrays(arrays)
    pairs = construct.Layout(ratio, decay).colour
    t = np.arange(int(TONE_S * fs)) / fs
    tones = [(10 ** (lv / 20) * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.float32) for lv in FIT_LEVELS_DB]
    units = [u for pair in pairs for u in pair]
    outs, hidden = netmod.run(net, tones, keep_hidden=units)
    rows, rhs = [], []
    for x, y, h in zip(tones, outs, hidden):
        ref = _harmonics(teacher.process(x, ratio, decay, fs), fs)
        scale = 1.0 / max(float(np.linalg.norm(ref)), 1e-4 * float(np.max(np.abs(x))))
        feats = np.stack([h[:, 2 * p] - COLOUR_PAIR * h[:, 2 * p + 1] for p in range(len(pairs))], axis=-1)
        a = _harmonics(feats, fs) * scale
        b = (ref - _harmonics(y, fs)) * scale
        rows += [a.real, a.imag]
        rhs += [b.real, b.imag]
    w, *_ = np.linalg.lstsq(np.concatenate(rows), np.concatenate(rhs), rcond=None)
    for (a, b), wp in zip(pairs, w):
        arrays["lin.weight"][0, a] = wp
        arrays["lin.weight"][0, b] = -COLOUR_PAIR * wp
    return arrays


def score(arrays, ratio, decay, signals):
    net = netmod.from_arrays(arrays)
    outs = netmod.run(net, signals)
    tgt = [teacher.process(x, ratio, decay) for x in signals]
    return (esr(tgt, outs),
            esr([pre_emphasis(t) for t in tgt], [pre_emphasis(o) for o in outs]))
