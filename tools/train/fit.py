"""Fits the dense layer of a constructed network to the teacher by least squares."""

import numpy as np
import torch

from . import construct, data, net as netmod, teacher

RIDGE = 1e-7


def esr(target, output):
    target = np.concatenate(target) if isinstance(target, list) else target
    output = np.concatenate(output) if isinstance(output, list) else output
    return float(np.sum((target - output) ** 2) / (np.sum(target ** 2) + 1e-20))


def pre_emphasis(x, coeff=0.95):
    return np.concatenate([x[:1], x[1:] - coeff * x[:-1]])


def fit_setting(ratio, decay, train=None):
    torch.set_num_threads(1)
    train = train if train is not None else [x for _, x in data.load("train")]
    arrays = construct.build(ratio, decay)
    net = netmod.from_arrays(arrays)
    units = construct.GAIN
    n = max(len(x) for x in train)
    target = np.zeros((len(train), n))
    for i, x in enumerate(train):
        target[i, :len(x)] = teacher.process(x, ratio, decay).astype(np.float64) - x
    ata = np.zeros((len(units), len(units)))
    aty = np.zeros(len(units))
    for start, _, h in netmod.run_chunks(net, train):
        h = h[..., units].astype(np.float64)
        y = target[:, start:start + h.shape[1]]
        # padding beyond a signal's end has zero input and zero target: it adds nothing
        ata += np.einsum("btu,btv->uv", h, h)
        aty += np.einsum("btu,bt->u", h, y)
    scale = np.trace(ata) / len(units)
    w = np.linalg.solve(ata + RIDGE * scale * np.eye(len(units)), aty)
    arrays["lin.weight"][0, units] = w
    return arrays


def score(arrays, ratio, decay, signals):
    net = netmod.from_arrays(arrays)
    outs = netmod.run(net, signals)
    tgt = [teacher.process(x, ratio, decay) for x in signals]
    return (esr(tgt, outs),
            esr([pre_emphasis(t) for t in tgt], [pre_emphasis(o) for o in outs]))
