"""Refits model documents from scratch and compares them with the committed ones.

The LSTM arrays are constructed, not fitted, so they must come out identical. The dense layer is
a least-squares solution whose last digits follow the machine's BLAS and numpy, so it is
compared with a tolerance, and so is what matters in the end: the network's output on the
held-out material.
"""

import tempfile

import numpy as np

from . import data, export, fit, net as netmod

WEIGHT_TOLERANCE = 1e-4  # of the largest dense weight
OUTPUT_TOLERANCE_DB = -100.0  # output difference against the output, held-out set
FITTED = ("lin.weight",)


def compare(ratio, decay, committed, refitted, signals):
    """Differences of one refit, and whether they are within the tolerances."""
    report = {"setting": 6 * ratio + decay, "ok": True}
    for key in committed:
        a, b = committed[key], refitted[key]
        if key in FITTED:
            worst = float(np.max(np.abs(a - b)) / max(float(np.max(np.abs(a))), 1e-30))
            report["weight_difference"] = worst
            report["weights_differing"] = int(np.count_nonzero(a != b))
            report["ok"] &= worst <= WEIGHT_TOLERANCE
        elif not np.array_equal(a, b):
            report.setdefault("changed", []).append(key)
            report["ok"] = False
    ya = netmod.run(netmod.from_arrays(committed), signals)
    yb = netmod.run(netmod.from_arrays(refitted), signals)
    err = sum(float(np.sum((p.astype(np.float64) - q) ** 2)) for p, q in zip(ya, yb))
    energy = sum(float(np.sum(p.astype(np.float64) ** 2)) for p in ya)
    report["output_difference_db"] = 10 * np.log10(max(err, 1e-300) / energy)
    report["ok"] &= report["output_difference_db"] <= OUTPUT_TOLERANCE_DB
    return report


def check(models, settings, log=print):
    signals = [x for _, x in data.load("test")]
    reports = []
    with tempfile.TemporaryDirectory(prefix="obrant-refit-") as tmp:
        for k in settings:
            ratio, decay = divmod(k, 6)
            committed = export.read(export.model_path(models, ratio, decay))
            path = export.model_path(tmp, ratio, decay)
            export.write(path, fit.fit_setting(ratio, decay))
            r = compare(ratio, decay, committed, export.read(path), signals)
            log(f"model {k:02d}: " + ("within tolerance" if r["ok"] else "OUT OF TOLERANCE")
                + f"; LSTM arrays {'identical' if 'changed' not in r else 'changed: ' + ', '.join(r['changed'])}"
                + f"; {r['weights_differing']} of 40 dense weights differ, by up to"
                f" {r['weight_difference']:.1e} of the largest (allowed {WEIGHT_TOLERANCE:.0e});"
                f" output difference {r['output_difference_db']:.1f} dB (allowed {OUTPUT_TOLERANCE_DB:.0f} dB)")
            reports.append(r)
    return reports
