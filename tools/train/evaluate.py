"""Measures every model document against the teacher: ESR, attack/release, static gain; plots."""

import json
import sys
from math import gcd

import numpy as np

from . import data, export, fit, net as netmod, teacher

FS = teacher.SAMPLE_RATE
STATIC_LEVELS = (-60, -40, -20, -10, 0)
BURST_LOW_DB = -50.0
BURST_HIGH_DB = teacher.THRESHOLD_DB + 20.0
BURST_T = (0.3, 1.5, 5.0)  # step up, step down, end (s)
TONE_HZ = 1000.0


def burst_signal():
    t = np.arange(int(BURST_T[2] * FS)) / FS
    level = np.where((t >= BURST_T[0]) & (t < BURST_T[1]), BURST_HIGH_DB, BURST_LOW_DB)
    return (np.sin(2 * np.pi * TONE_HZ * t) * 10 ** (level / 20)).astype(np.float32)


def gain_trace_db(x, y):
    """Gain over a sliding one-period window, in dB (causal)."""
    k = int(round(FS / TONE_HZ))
    kern = np.ones(k) / k
    px = np.convolve(x.astype(np.float64) ** 2, kern)[:len(x)]
    py = np.convolve(y.astype(np.float64) ** 2, kern)[:len(y)]
    return 10 * np.log10((py + 1e-20) / (px + 1e-20))


def times_ms(g):
    """63 % attack and release times (ms) of a burst gain trace."""
    up, down = int(BURST_T[0] * FS), int(BURST_T[1] * FS)
    before = np.mean(g[up - int(0.05 * FS):up])
    held = np.mean(g[down - int(0.05 * FS):down])
    after = np.mean(g[-int(0.1 * FS):])
    a_goal = before + 0.63 * (held - before)
    seg = g[up:down]
    hit = np.nonzero(seg <= a_goal)[0] if held < before else np.nonzero(seg >= a_goal)[0]
    attack = 1e3 * hit[0] / FS if len(hit) else float("nan")
    r_goal = held + 0.63 * (after - held)
    seg = g[down:]
    hit = np.nonzero(seg >= r_goal)[0] if after > held else np.nonzero(seg <= r_goal)[0]
    release = 1e3 * hit[0] / FS if len(hit) else float("nan")
    return attack, release


def steady_tone(fn, level_db):
    """Static gain (dB) and THD (%, harmonics 2-7) of a settled 1 kHz tone."""
    t = np.arange(int(1.5 * FS)) / FS
    x = (10 ** (level_db / 20) * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.float32)
    y = fn(x)
    tail = slice(-int(0.2 * FS), None)
    gain = float(10 * np.log10(np.mean(y[tail].astype(np.float64) ** 2)
                               / np.mean(x[tail].astype(np.float64) ** 2)))
    seg = y[-int(0.5 * FS):].astype(np.float64)
    spec = np.abs(np.fft.rfft(seg * np.hanning(len(seg))))

    def peak(f):
        b = int(round(f * len(seg) / FS))
        return spec[b - 2:b + 3].max()
    thd = 100 * np.sqrt(sum(peak(k * TONE_HZ) ** 2 for k in range(2, 8))) / peak(TONE_HZ)
    return gain, float(thd)


def read_wav(path):
    import soundfile as sf
    from scipy import signal as sps
    x, rate = sf.read(str(path), dtype="float64", always_2d=True)
    x = x.mean(axis=1)
    if rate != FS:
        g = gcd(int(rate), FS)
        x = sps.resample_poly(x, FS // g, int(rate) // g)
    return [x.astype(np.float32)]


def evaluate_model(args):
    import torch
    torch.set_num_threads(1)
    path, ratio, decay, signals = args
    arrays = export.read(path)
    net = netmod.from_arrays(arrays)

    def model(x):
        return netmod.run(net, [x])[0]

    def ref(x):
        return teacher.process(x, ratio, decay)

    e, e_pre = fit.score(arrays, ratio, decay, signals)
    b = burst_signal()
    gm, gt = gain_trace_db(b, model(b)), gain_trace_db(b, ref(b))
    am, rm = times_ms(gm)
    at, rt = times_ms(gt)
    tones = {lv: (steady_tone(model, lv), steady_tone(ref, lv)) for lv in STATIC_LEVELS}
    static = {str(lv): {"model": m[0], "teacher": r[0]} for lv, (m, r) in tones.items()}
    thd = {str(lv): {"model": m[1], "teacher": r[1]} for lv, (m, r) in tones.items() if lv >= -20}
    return {"ratio": ratio, "decay": decay, "esr_percent": 100 * e, "esr_pre_percent": 100 * e_pre,
            "attack_ms": {"model": am, "teacher": at}, "release_ms": {"model": rm, "teacher": rt},
            "static_gain_db": static, "thd_percent": thd,
            "_burst": {"model": gm[::48].tolist(), "teacher": gt[::48].tolist()}}


def verdict(m):
    """Which targets a model meets."""
    at, am = m["attack_ms"]["teacher"], m["attack_ms"]["model"]
    rt, rm = m["release_ms"]["teacher"], m["release_ms"]["model"]
    if teacher.attack_ms(m["ratio"]) >= 10:
        attack_ok = abs(am - at) <= 0.25 * at
    else:
        attack_ok = abs(am - at) <= 1.0
    release_ok = abs(rm - rt) <= 0.25 * rt
    static_ok = all(abs(v["model"] - v["teacher"]) <= 1.0 for v in m["static_gain_db"].values())
    return {"attack": bool(attack_ok), "release": bool(release_ok), "static": bool(static_ok),
            "esr": m["esr_percent"] <= 5.0}


def plots(results, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    out_dir.mkdir(parents=True, exist_ok=True)
    levels = list(STATIC_LEVELS)

    fig, axes = plt.subplots(6, 6, figsize=(12, 10), sharex=True, sharey=True)
    for m in results:
        ax = axes[m["ratio"], m["decay"]]
        for who, style in (("teacher", "k-"), ("model", "r--")):
            ax.plot(levels, [lv + m["static_gain_db"][str(lv)][who] for lv in levels], style, lw=1)
        ax.set_title(f"R{m['ratio']} D{m['decay']}", fontsize=7)
        ax.tick_params(labelsize=6)
        ax.grid(alpha=0.3)
    fig.suptitle("Static curves: output vs input level (dBFS), teacher black, model red dashed")
    fig.tight_layout()
    fig.savefig(out_dir / "static.png", dpi=60)
    plt.close(fig)

    fig, axes = plt.subplots(6, 6, figsize=(12, 10), sharex=True, sharey=True)
    for m in results:
        ax = axes[m["ratio"], m["decay"]]
        t = np.arange(len(m["_burst"]["teacher"])) * 48 / FS
        ax.plot(t, m["_burst"]["teacher"], "k-", lw=0.8)
        ax.plot(t, m["_burst"]["model"], "r--", lw=0.8)
        ax.set_ylim(-20, 2)
        ax.set_title(f"R{m['ratio']} D{m['decay']}", fontsize=7)
        ax.tick_params(labelsize=6)
        ax.grid(alpha=0.3)
    fig.suptitle(f"1 kHz burst {BURST_LOW_DB:.0f} -> {BURST_HIGH_DB:.0f} -> {BURST_LOW_DB:.0f} dBFS:"
                 " gain (dB) over time (s), teacher black, model red dashed")
    fig.tight_layout()
    fig.savefig(out_dir / "bursts.png", dpi=60)
    plt.close(fig)

    fig, axes = plt.subplots(1, 4, figsize=(14, 3.4))
    grids = {
        "test ESR %": lambda m: m["esr_percent"],
        "release error %": lambda m: 100 * (m["release_ms"]["model"] / m["release_ms"]["teacher"] - 1),
        "attack error (ms)": lambda m: m["attack_ms"]["model"] - m["attack_ms"]["teacher"],
        "max static error (dB)": lambda m: max(abs(v["model"] - v["teacher"])
                                               for v in m["static_gain_db"].values()),
    }
    for ax, (name, fn) in zip(axes, grids.items()):
        g = np.full((6, 6), np.nan)
        for m in results:
            g[m["ratio"], m["decay"]] = fn(m)
        im = ax.imshow(g, cmap="coolwarm" if "error %" in name or "ms" in name else "viridis")
        for (r, d), v in np.ndenumerate(g):
            ax.text(d, r, f"{v:.2f}", ha="center", va="center", fontsize=6)
        ax.set_title(name, fontsize=9)
        ax.set_xlabel("DecayKnob")
        ax.set_ylabel("RatioKnob")
        fig.colorbar(im, ax=ax, shrink=0.8)
    fig.tight_layout()
    fig.savefig(out_dir / "errors.png", dpi=60)
    plt.close(fig)


def markdown(results, source):
    rows = ["| k | R | D | attack ms (model / teacher) | release ms (model / teacher) | "
            "max static error dB | ESR % | ESR pre % | THD % at -10 / 0 dBFS (model / teacher) | targets |",
            "|---|---|---|---|---|---|---|---|---|---|"]
    for m in results:
        v = verdict(m)
        miss = [name for name, ok in v.items() if not ok]
        smax = max(abs(s["model"] - s["teacher"]) for s in m["static_gain_db"].values())
        rows.append(f"| {6 * m['ratio'] + m['decay']:02d} | {m['ratio']} | {m['decay']} | "
                    f"{m['attack_ms']['model']:.2f} / {m['attack_ms']['teacher']:.2f} | "
                    f"{m['release_ms']['model']:.0f} / {m['release_ms']['teacher']:.0f} | "
                    f"{smax:.2f} | {m['esr_percent']:.3f} | {m['esr_pre_percent']:.3f} | "
                    f"{m['thd_percent']['-10']['model']:.2f} / {m['thd_percent']['-10']['teacher']:.2f}, "
                    f"{m['thd_percent']['0']['model']:.2f} / {m['thd_percent']['0']['teacher']:.2f} | "
                    f"{'all met' if not miss else 'missed: ' + ', '.join(miss)} |")
    return (f"ESR measured on {source}.\n\n" + "\n".join(rows) + "\n")


def _finite(v):
    """A time that was never reached reads as null, so the output stays valid JSON."""
    if isinstance(v, dict):
        return {k: _finite(x) for k, x in v.items()}
    if isinstance(v, float) and not np.isfinite(v):
        return None
    return v


def main(a):
    from multiprocessing import Pool
    from tqdm import tqdm
    if a.input:
        signals, source = read_wav(a.input), str(a.input)
    else:
        signals, source = [x for _, x in data.load("test")], "the held-out test set"
    jobs = []
    for k in range(36):
        ratio, decay = divmod(k, 6)
        path = export.model_path(a.models, ratio, decay)
        if path.exists():
            jobs.append((path, ratio, decay, signals))
    with Pool(a.jobs) as pool:
        results = list(tqdm(pool.imap(evaluate_model, jobs), total=len(jobs), desc="evaluate",
                            file=sys.stderr, disable=a.json))
    if a.plots and not a.input:
        plots(results, a.plots)
        (a.plots / "README.md").write_text(
            "# Model bank against the reference compressor\n\n"
            "Written by `/usr/bin/python3 -m tools.train evaluate` (see `tools/train/README.md`"
            " for the teacher and the measurements). Targets: release within 25 % of the"
            " teacher, attack within 25 % (10 ms and longer) or 1 ms (50 and 500 us), static"
            " gain within 1 dB at -60, -40, -20, -10 and 0 dBFS, test ESR at most 5 %.\n\n"
            + markdown(results, source)
            + "\n![static curves](static.png)\n\n![burst responses](bursts.png)\n\n"
            "![errors](errors.png)\n")
    clean = [_finite({k: v for k, v in m.items() if not k.startswith("_")}) for m in results]
    if a.json:
        print(json.dumps({"models": clean}, allow_nan=False))
    else:
        print(markdown(results, source))
