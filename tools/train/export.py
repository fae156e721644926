"""Writes and reads model documents (the plug-in's embedded JSON format)."""

import json
from pathlib import Path

import numpy as np

from .net import KEYS

MODEL_DATA = (("model", "SimpleRNN"), ("input_size", 1), ("skip", 1), ("output_size", 1),
              ("unit_type", "LSTM"), ("num_layers", 1), ("hidden_size", 40), ("bias_fl", True))
SHAPES = {"rec.weight_ih_l0": (160, 1), "rec.weight_hh_l0": (160, 40), "rec.bias_ih_l0": (160,),
          "rec.bias_hh_l0": (160,), "lin.weight": (1, 40), "lin.bias": (1,)}


def _number(v):
    # numpy prints a float32 with the fewest digits that read back as the same float32 (<= 9)
    s = str(np.float32(v))
    if not np.isfinite(np.float32(v)):
        raise ValueError("non-finite weight")
    return s


def array_text(a):
    a = np.asarray(a, dtype=np.float32)
    if a.ndim == 1:
        return "[" + ",".join(_number(v) for v in a) + "]"
    return "[" + ",".join(array_text(r) for r in a) + "]"


def document_text(arrays):
    model_data = ",".join(f"{json.dumps(k)}:{json.dumps(v)}" for k, v in MODEL_DATA)
    parts = []
    for key in KEYS:
        a = np.asarray(arrays[key], dtype=np.float32)
        if a.shape != SHAPES[key]:
            raise ValueError(f"{key} has shape {a.shape}, expected {SHAPES[key]}")
        parts.append(f"{json.dumps(key)}:{array_text(a)}")
    return '{"model_data":{' + model_data + '},"state_dict":{' + ",".join(parts) + "}}\n"


def model_path(directory, ratio, decay):
    return Path(directory) / f"model_{6 * ratio + decay:02d}.json"


def write(path, arrays):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_suffix(".json.tmp")
    tmp.write_text(document_text(arrays))
    tmp.replace(path)


def read(path):
    doc = json.loads(Path(path).read_text())
    sd = doc["state_dict"]
    return {k: np.asarray(sd[k], dtype=np.float32) for k in KEYS}
