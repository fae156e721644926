"""Writes and reads model documents (the plug-in's embedded JSON format)."""

import json
from pathlib import Path

import numpy as np

from ..shared.floatjson import KEYS, document_text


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
