"""The LSTM reference fixtures: for a one-input and a two-input network with random weights of
trained-model scale (long-memory forget biases included), the model document and a file with an
input signal and the output of torch.nn.LSTM + Linear plus the skip, evaluated in double precision
from the float32 weights."""

from pathlib import Path

import numpy as np
import torch

from ..shared.floatjson import KEYS, array_text, document_text, number

HIDDEN = 40
SAMPLE_RATE = 96000
FILES = ("lstm1_model.json", "lstm1_io.json", "lstm2_model.json", "lstm2_io.json")


def make_network(inputs, seed):
    gen = torch.Generator().manual_seed(seed)
    lstm = torch.nn.LSTM(inputs, HIDDEN, batch_first=True)
    lin = torch.nn.Linear(HIDDEN, 1)
    with torch.no_grad():
        lstm.weight_ih_l0.copy_(torch.randn(4 * HIDDEN, inputs, generator=gen) * 0.8)
        lstm.weight_hh_l0.copy_(torch.randn(4 * HIDDEN, HIDDEN, generator=gen) * 0.15)
        lstm.bias_ih_l0.copy_(torch.randn(4 * HIDDEN, generator=gen) * 0.3)
        bias_hh = torch.randn(4 * HIDDEN, generator=gen) * 0.3
        # Forget biases spread up to ~9 as in a trained compressor, so some units remember
        # for thousands of samples and rounding has time to drift.
        bias_hh[HIDDEN:2 * HIDDEN] = torch.exp(torch.rand(HIDDEN, generator=gen) * np.log(9.0))
        lstm.bias_hh_l0.copy_(bias_hh)
        lin.weight.copy_(torch.randn(1, HIDDEN, generator=gen) * 0.3)
        lin.bias.copy_(torch.randn(1, generator=gen) * 0.05)
    return lstm, lin


def arrays(lstm, lin):
    params = {"rec.weight_ih_l0": lstm.weight_ih_l0, "rec.weight_hh_l0": lstm.weight_hh_l0,
              "rec.bias_ih_l0": lstm.bias_ih_l0, "rec.bias_hh_l0": lstm.bias_hh_l0,
              "lin.weight": lin.weight, "lin.bias": lin.bias}
    return {k: params[k].detach().numpy() for k in KEYS}


def test_signal(n, seed):
    """Steps in level, a tone, noise, silence and clicks: every regime of the gates."""
    rng = np.random.default_rng(seed)
    t = np.arange(n) / SAMPLE_RATE
    level = np.select([t < 0.008, t < 0.016, t < 0.024, t < 0.030], [0.02, 0.9, 0.25, 0.0], 1.2)
    x = level * np.sin(2 * np.pi * 1000 * t) + 0.3 * level * rng.standard_normal(n)
    x[n // 3] += 1.0
    x[2 * n // 3] -= 1.0
    return x.astype(np.float32)


def reference(lstm, lin, x):
    lstm, lin = lstm.double(), lin.double()
    with torch.no_grad():
        h, _ = lstm(torch.from_numpy(x.astype(np.float64)).unsqueeze(0))
        return (lin(h)[0, :, 0] + torch.from_numpy(x[:, 0].astype(np.float64))).numpy()


def condition_ramp(blocks):
    """The second input as the conditioned process builds it, in float32 arithmetic."""
    last = np.float32(0.0)
    values = []
    for count, cond in blocks:
        cond = np.float32(cond)
        ramping = cond != last
        step = (cond - last) / np.float32(count) if ramping else np.float32(0)
        for i in range(count):
            values.append(last + step * np.float32(i + 1) if ramping else cond)
        last = cond
    return np.array(values, dtype=np.float32)


def write_case(out_dir, name, inputs, seed, n, blocks=None):
    lstm, lin = make_network(inputs, seed)
    x = test_signal(n, seed)
    columns = [x]
    if inputs == 2:
        columns.append(condition_ramp(blocks))
    xin = np.stack(columns, axis=1)
    # The network must see exactly the float32 weights that the document holds.
    y = reference(lstm, lin, xin)

    (out_dir / f"{name}_model.json").write_text(document_text(arrays(lstm, lin), inputs, HIDDEN))
    fields = ['"sample_rate":%d' % SAMPLE_RATE,
              '"input":' + array_text(x),
              '"expected":[%s]' % ",".join("%.9g" % v for v in y)]
    if blocks is not None:
        fields.append('"blocks":[%s]' % ",".join("[%d,%s]" % (c, number(v)) for c, v in blocks))
    (out_dir / f"{name}_io.json").write_text("{" + ",".join(fields) + "}\n")


def write_all(out_dir):
    torch.set_num_threads(1)
    out_dir = Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    write_case(out_dir, "lstm1", 1, 1234, 3600)
    # Held, ramped up, held again, stepped down, and a few odd block lengths.
    blocks = [(64, 0.0), (64, 0.2), (64, 0.2), (100, 0.6), (37, 0.6), (128, 1.0), (1, 0.3),
              (200, 0.3), (64, 0.01), (300, 0.75)]
    write_case(out_dir, "lstm2", 2, 5678, sum(c for c, _ in blocks), blocks)
    return [out_dir / name for name in FILES]
