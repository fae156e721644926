"""JSON text of float32 arrays and of model documents, as the plug-in's loader reads them."""

import json

import numpy as np

KEYS = ("rec.weight_ih_l0", "rec.weight_hh_l0", "rec.bias_ih_l0", "rec.bias_hh_l0",
        "lin.weight", "lin.bias")


def number(v):
    """The fewest digits that read back as the same float32 (at most 9)."""
    f = np.float32(v)
    if not np.isfinite(f):
        raise ValueError("non-finite value")
    return str(f)


def array_text(a):
    a = np.asarray(a, dtype=np.float32)
    if a.ndim == 1:
        return "[" + ",".join(number(v) for v in a) + "]"
    return "[" + ",".join(array_text(r) for r in a) + "]"


def shapes(inputs, hidden):
    return {"rec.weight_ih_l0": (4 * hidden, inputs), "rec.weight_hh_l0": (4 * hidden, hidden),
            "rec.bias_ih_l0": (4 * hidden,), "rec.bias_hh_l0": (4 * hidden,),
            "lin.weight": (1, hidden), "lin.bias": (1,)}


def document_text(arrays, inputs=1, hidden=40):
    """A model document: one LSTM layer, a dense layer to one output, the input added."""
    model_data = (("model", "SimpleRNN"), ("input_size", inputs), ("skip", 1), ("output_size", 1),
                  ("unit_type", "LSTM"), ("num_layers", 1), ("hidden_size", hidden), ("bias_fl", True))
    head = ",".join(f"{json.dumps(k)}:{json.dumps(v)}" for k, v in model_data)
    expected = shapes(inputs, hidden)
    parts = []
    for key in KEYS:
        a = np.asarray(arrays[key], dtype=np.float32)
        if a.shape != expected[key]:
            raise ValueError(f"{key} has shape {a.shape}, expected {expected[key]}")
        parts.append(f"{json.dumps(key)}:{array_text(a)}")
    return '{"model_data":{' + head + '},"state_dict":{' + ",".join(parts) + "}}\n"
