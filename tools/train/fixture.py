"""A short clip and the PyTorch outputs of a few documents, for the C++ inference check."""

import json

import numpy as np

from ..shared.floatjson import array_text
from . import export, net as netmod, teacher

FIXTURE_MODELS = (0, 15, 29, 35)
CLIP_SAMPLES = 2048


def clip():
    """Quiet tone, a loud noisy tone burst, then quiet again: every unit kind moves."""
    rng = np.random.default_rng(7)
    n = np.arange(CLIP_SAMPLES)
    tone = np.sin(2 * np.pi * 1000.0 * n / teacher.SAMPLE_RATE)
    level = np.where((n >= 400) & (n < 1400), 10 ** (-4 / 20), 10 ** (-45 / 20))
    x = level * (tone + 0.2 * rng.standard_normal(CLIP_SAMPLES))
    return x.astype(np.float32)


def main(a):
    import torch
    torch.set_num_threads(1)
    x = clip()
    parts = []
    for k in FIXTURE_MODELS:
        arrays = export.read(export.model_path(a.models, *divmod(k, 6)))
        y = netmod.run(netmod.from_arrays(arrays), [x])[0]
        parts.append(f'"model_{k:02d}":' + array_text(y))
    text = '{"input":' + array_text(x) + ',"models":{' + ",".join(parts) + "}}\n"
    json.loads(text)
    a.out.parent.mkdir(parents=True, exist_ok=True)
    a.out.write_text(text)
    print(f"wrote {a.out}")
