#!/usr/bin/python3
"""Renders every editor image into resources/images/ (deterministic; same input, same bytes).

usage: generate.py [--out DIR] [--only NAME ...] [-j JOBS]
"""
import argparse
import os
import sys
import time
from concurrent.futures import ProcessPoolExecutor

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from lib import ROOT, save_palette, save_png, to_rgb8, to_rgba8  # noqa: E402
from layout import KNOB_CY_SHIFT, KNOBS  # noqa: E402


def stack(frames):
    return np.concatenate([to_rgba8(f) for f in frames], axis=0)


def knob_strip(key, w, h, angles):
    from knobs import Knob
    _, style, radius = KNOBS[key]
    k = Knob(w, h, radius, style, cy_shift=KNOB_CY_SHIFT)
    return stack([k.frame(a) for a in angles])


def build(name):
    """Returns (array, PIL mode, palette?) for one resource."""
    import knobs
    import parts
    if name == "temp_binary_data_188":
        import background
        return to_rgb8(background.render()), "RGB", False
    if name == "temp_binary_data_187":
        import meter
        m = meter.NeedleMeter()
        return meter.posterize(stack([m.frame(f) for f in range(60)])), "RGBA", False
    if name == "temp_binary_data_186":
        return knob_strip("drive", 209, 209, knobs.pointer_angles_60()), "RGBA", False
    if name == "temp_binary_data_189":
        return knob_strip("outp", 235, 220, knobs.pointer_angles_60()), "RGBA", False
    if name == "temp_binary_data_190":
        return knob_strip("drymix", 209, 199, knobs.pointer_angles_60()), "RGBA", False
    if name == "temp_binary_data_185":
        return knob_strip("ratio", 206, 206, knobs.pointer_angles_6()), "RGBA", False
    if name == "temp_binary_data_192":
        return knob_strip("decay", 199, 196, knobs.pointer_angles_6()), "RGBA", False
    if name in ("temp_binary_data_206", "temp_binary_data_207", "temp_binary_data_208"):
        g = parts.RingGauge()
        fn = {"temp_binary_data_206": parts.ring_bipolar, "temp_binary_data_207": parts.ring_reverse,
              "temp_binary_data_208": parts.ring_forward}[name]
        return stack(fn(g)), "RGBA", True
    if name == "temp_binary_data_195":
        return np.concatenate(parts.bar_frames(), axis=0), "RGBA", False
    if name == "temp_binary_data_184":
        return stack(parts.push_button((1.0, 0.30, 0.45))), "RGBA", False
    if name == "temp_binary_data_193":
        return stack(parts.push_button((0.15, 0.88, 1.0))), "RGBA", False
    if name == "temp_binary_data_191":
        return stack(parts.power_lever()), "RGBA", False
    icons = {"temp_binary_data_228": "save", "temp_binary_data_214": "delete",
             "temp_binary_data_219": "previous", "temp_binary_data_227": "next"}
    if name in icons:
        return stack(parts.preset_icon(icons[name])), "RGBA", True
    raise KeyError(name)


NAMES = ["temp_binary_data_188", "temp_binary_data_187", "temp_binary_data_186", "temp_binary_data_189",
         "temp_binary_data_190", "temp_binary_data_185", "temp_binary_data_192", "temp_binary_data_206",
         "temp_binary_data_207", "temp_binary_data_208", "temp_binary_data_195", "temp_binary_data_184",
         "temp_binary_data_193", "temp_binary_data_191", "temp_binary_data_228", "temp_binary_data_214",
         "temp_binary_data_219", "temp_binary_data_227"]


def write(args):
    name, out = args
    t = time.time()
    arr, mode, palette = build(name)
    path = os.path.join(out, name + ".png")
    if palette:
        save_palette(arr, path)
    else:
        save_png(arr, path, mode)
    return name, os.path.getsize(path), time.time() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(ROOT, "resources", "images"))
    ap.add_argument("--only", nargs="*")
    ap.add_argument("-j", "--jobs", type=int, default=min(4, os.cpu_count() or 1))
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    names = a.only or NAMES
    t0 = time.time()
    total = 0
    with ProcessPoolExecutor(max_workers=a.jobs) as ex:
        for name, size, dt in ex.map(write, [(n, a.out) for n in names]):
            total += size
            print(f"{name}.png  {size:9d} bytes  {dt:6.1f} s")
    print(f"total {total} bytes in {time.time() - t0:.1f} s")


if __name__ == "__main__":
    main()
