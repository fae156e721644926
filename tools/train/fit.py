"""Fits the dense weights of a constructed network's colour pairs to the teacher; the other
dense weights are constructed.

The colour is fitted where it is heard and measured: on the harmonics of settled 1 kHz tones
over the compression range, each tone's equations scaled by the teacher's own harmonic level,
so that the model's THD follows the teacher's at every level rather than where the energy is;
where the layout has a unit linear in v, also on the training drums and music as they are and
12 dB hotter (every fourth sample), whose transients fix the share of the colour that grows
with v.
"""

import numpy as np
import torch

from . import construct, data, net as netmod, teacher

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


TRAIN_WEIGHT = 1.0  # each signal's rows weigh as much as one tone's
HOT_SOURCES = ("drums", "music")
HOT_GAIN = 4.0  # the material also 12 dB hotter


def _features(h, pairs, linear):
    cols = [h[:, 2 * p] - COLOUR_PAIR * h[:, 2 * p + 1] for p in range(pairs)]
    if linear:
        cols.append(h[:, -1] / construct.PASS_SCALE - h[:, 2] / construct.COLOUR_SCALE)
    return np.stack(cols, axis=-1)


def fit_setting(ratio, decay, train=None, fs=teacher.SAMPLE_RATE):
    """train: the hot material's sources (default: the drums and music of the training split)."""
    torch.set_num_threads(1)
    if train is None:
        train = [x for name, x in data.load("train") if name in HOT_SOURCES]
    arrays = construct.build(ratio, decay, fs)
    net = netmod.from_arrays(arrays)
    lay = construct.Layout(ratio, decay)
    pairs = lay.colour
    t = np.arange(int(TONE_S * fs)) / fs
    tones = [(10 ** (lv / 20) * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.float32) for lv in FIT_LEVELS_DB]
    units = [u for pair in pairs for u in pair]
    lin = lay.colour_linear
    if lin is not None:
        units.append(lin)
    outs, hidden = netmod.run(net, tones, keep_hidden=units)
    rows, rhs = [], []
    for x, y, h in zip(tones, outs, hidden):
        ref = _harmonics(teacher.process(x, ratio, decay, fs), fs)
        scale = 1.0 / max(float(np.linalg.norm(ref)), 1e-4 * float(np.max(np.abs(x))))
        feats = _features(h, len(pairs), lin is not None)
        a = _harmonics(feats, fs) * scale
        b = (ref - _harmonics(y, fs)) * scale
        rows += [a.real, a.imag]
        rhs += [b.real, b.imag]
    if lin is not None:
        # transients that pass before a slow attack: the colour's knee makes its share grow with v
        hot = [x * np.float32(HOT_GAIN) for x in train] + list(train)
        houts, hh = netmod.run(net, hot, keep_hidden=units)
        for x, y, h in zip(hot, houts, hh):
            t = teacher.process(x, ratio, decay, fs).astype(np.float64)
            s = TRAIN_WEIGHT / np.sqrt(np.sum(t ** 2) + 1e-12)
            rows.append(_features(h, len(pairs), True)[::4] * s)
            rhs.append((t - y)[::4] * s)
    w, *_ = np.linalg.lstsq(np.concatenate(rows), np.concatenate(rhs), rcond=None)
    for (a, b), wp in zip(pairs, w):
        arrays["lin.weight"][0, a] = wp
        arrays["lin.weight"][0, b] = -COLOUR_PAIR * wp
    if lin is not None:
        # linear in v, less its small-signal part taken from the middle pair's first unit
        a, _ = pairs[1]
        arrays["lin.weight"][0, lin] += w[-1] / construct.PASS_SCALE
        arrays["lin.weight"][0, a] -= w[-1] / construct.COLOUR_SCALE
    return arrays


def score(arrays, ratio, decay, signals):
    net = netmod.from_arrays(arrays)
    outs = netmod.run(net, signals)
    tgt = [teacher.process(x, ratio, decay) for x in signals]
    return (esr(tgt, outs),
            esr([pre_emphasis(t) for t in tgt], [pre_emphasis(o) for o in outs]))
