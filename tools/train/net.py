"""The network of a model document: LSTM(1 -> 40), dense 40 -> 1, output plus the input."""

import numpy as np
import torch
from torch import nn

from ..shared.floatjson import KEYS


class Net(nn.Module):
    def __init__(self, hidden=40):
        super().__init__()
        self.rec = nn.LSTM(1, hidden, batch_first=True)
        self.lin = nn.Linear(hidden, 1)

    def forward(self, x, state=None):
        """x: (batch, time, 1). Returns output, hidden sequence and final state."""
        h, state = self.rec(x, state)
        return self.lin(h) + x, h, state


def from_arrays(arrays):
    net = Net()
    with torch.no_grad():
        sd = {k: torch.tensor(np.asarray(arrays[k]), dtype=torch.float32) for k in KEYS}
        net.load_state_dict(sd)
    return net


def to_arrays(net):
    sd = net.state_dict()
    return {k: sd[k].detach().cpu().numpy().astype(np.float32) for k in KEYS}


def run_chunks(net, signals, chunk=48000):
    """Yields (start, outputs, hidden) chunk by chunk for zero-padded, batched signals."""
    n = max(len(s) for s in signals)
    x = np.zeros((len(signals), n, 1), dtype=np.float32)
    for i, s in enumerate(signals):
        x[i, :len(s), 0] = s
    state = None
    with torch.no_grad():
        for start in range(0, n, chunk):
            y, h, state = net(torch.from_numpy(x[:, start:start + chunk]), state)
            yield start, y[..., 0].numpy(), h.numpy()


def run(net, signals, chunk=48000, keep_hidden=None):
    """Runs independent mono signals (list of 1-D arrays) from zero state, batched.

    Returns the outputs (list) and, if keep_hidden is a list of unit indices, their hidden
    values per signal."""
    n = max(len(s) for s in signals)
    x = np.zeros((len(signals), n, 1), dtype=np.float32)
    for i, s in enumerate(signals):
        x[i, :len(s), 0] = s
    out = np.zeros((len(signals), n), dtype=np.float32)
    hid = None if keep_hidden is None else np.zeros((len(signals), n, len(keep_hidden)),
                                                    dtype=np.float32)
    state = None
    with torch.no_grad():
        for start in range(0, n, chunk):
            xt = torch.from_numpy(x[:, start:start + chunk])
            y, h, state = net(xt, state)
            out[:, start:start + chunk] = y[..., 0].numpy()
            if hid is not None:
                hid[:, start:start + chunk] = h[..., keep_hidden].numpy()
    outs = [out[i, :len(s)] for i, s in enumerate(signals)]
    if hid is None:
        return outs
    return outs, [hid[i, :len(s)] for i, s in enumerate(signals)]
