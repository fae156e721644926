"""Measures every model document against the teacher: ESR, attack/release, static gain and THD
over the whole level range, onset peaks; plots."""

import json
import sys
from math import gcd

import numpy as np

from ..shared.bursts import BURST_T, TONE_HZ, gain_trace_db, times_ms
from . import data, export, fit, net as netmod, teacher

FS = teacher.SAMPLE_RATE
# the chain can put +30 dBFS and more into a network (trims, drive, hot sources)
STATIC_LEVELS = (-60, -50, -40, -30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30)
THD_TARGET_LEVELS = (-18, 0, 12)
ONSET_WINDOW_S = 0.005
ONSET_AT_S = 0.1
ONSET_TONE_DB = 0.0
ONSET_DRUM_PEAK_DB = 12.0
BURST_LOW_DB = -50.0
BURST_HIGH_DB = teacher.THRESHOLD_DB + 20.0


def burst_signal(times=BURST_T):
    t = np.arange(int(times[2] * FS)) / FS
    level = np.where((t >= times[0]) & (t < times[1]), BURST_HIGH_DB, BURST_LOW_DB)
    return (np.sin(2 * np.pi * TONE_HZ * t) * 10 ** (level / 20)).astype(np.float32)


def steady_tone_signal(level_db):
    t = np.arange(int(1.5 * FS)) / FS
    return (10 ** (level_db / 20) * np.sin(2 * np.pi * TONE_HZ * t)).astype(np.float32)


def steady_tone(x, y):
    """Static gain (dB) and THD (%, harmonics 2-7) of a settled 1 kHz tone x, y = response."""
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


def onset_signals():
    """A 1 kHz tone stepping from -50 dBFS up to ONSET_TONE_DB, and one kick-and-snare hit
    peaking at ONSET_DRUM_PEAK_DB, both at ONSET_AT_S after a quiet start."""
    n = int((ONSET_AT_S + 0.1) * FS)
    t = np.arange(n) / FS
    level = np.where(t >= ONSET_AT_S, ONSET_TONE_DB, BURST_LOW_DB)
    tone = np.sin(2 * np.pi * TONE_HZ * t) * 10 ** (level / 20)
    rng = np.random.default_rng(11)
    tt = np.arange(n - int(ONSET_AT_S * FS)) / FS
    kick = np.sin(2 * np.pi * np.cumsum(45 + 120 * np.exp(-tt / 0.03)) / FS) * np.exp(-tt / 0.12)
    snare = (0.6 * rng.standard_normal(len(tt)) * np.exp(-tt / 0.06)
             + 0.5 * np.sin(2 * np.pi * 190 * tt) * np.exp(-tt / 0.04))
    hit = kick + 0.7 * snare
    drum = np.zeros(n)
    drum[int(ONSET_AT_S * FS):] = hit * 10 ** (ONSET_DRUM_PEAK_DB / 20) / np.max(np.abs(hit))
    return {"tone": tone.astype(np.float32), "drum": drum.astype(np.float32)}


def onset_peak_db(y):
    """Peak (dBFS) of the first ONSET_WINDOW_S after the step."""
    start = int(ONSET_AT_S * FS)
    seg = np.abs(y[start:start + int(ONSET_WINDOW_S * FS)]).astype(np.float64)
    return float(20 * np.log10(max(seg.max(), 1e-10)))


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

    def model(*xs):
        """Independent signals run side by side in one batch."""
        ys = netmod.run(net, list(xs))
        return ys if len(xs) > 1 else ys[0]

    def ref(x):
        return teacher.process(x, ratio, decay)

    e, e_pre = fit.score(arrays, ratio, decay, signals)
    b = burst_signal()
    gm, gt = gain_trace_db(b, model(b), FS), gain_trace_db(b, ref(b), FS)
    am, rm, _ = times_ms(gm, FS)
    at, rt, _ = times_ms(gt, FS)
    xs = [steady_tone_signal(lv) for lv in STATIC_LEVELS]
    tones = {lv: (steady_tone(x, y), steady_tone(x, ref(x)))
             for lv, x, y in zip(STATIC_LEVELS, xs, model(*xs))}
    static = {str(lv): {"model": m[0], "teacher": r[0]} for lv, (m, r) in tones.items()}
    thd = {str(lv): {"model": m[1], "teacher": r[1]} for lv, (m, r) in tones.items()}
    sig = onset_signals()
    onsets = {name: (y, ref(x)) for (name, x), y in zip(sig.items(), model(*sig.values()))}
    onset = {who: {name: onset_peak_db(ys[i]) for name, ys in onsets.items()}
             for i, who in enumerate(("model", "teacher"))}
    start = int((ONSET_AT_S - 0.001) * FS)
    wave = {name: {"model": ym[start:start + int(0.011 * FS)].tolist(),
                   "teacher": yt[start:start + int(0.011 * FS)].tolist()}
            for name, (ym, yt) in onsets.items()}
    return {"ratio": ratio, "decay": decay, "esr_percent": 100 * e, "esr_pre_percent": 100 * e_pre,
            "attack_ms": {"model": am, "teacher": at}, "release_ms": {"model": rm, "teacher": rt},
            "static_gain_db": static, "thd_percent": thd, "onset_peak_db": onset,
            "_burst": {"model": gm[::48].tolist(), "teacher": gt[::48].tolist()},
            "_onset": wave}


def verdict(m):
    """Which targets a model meets."""
    at, am = m["attack_ms"]["teacher"], m["attack_ms"]["model"]
    rt, rm = m["release_ms"]["teacher"], m["release_ms"]["model"]
    if teacher.attack_ms(m["ratio"]) >= 10:
        attack_ok = abs(am - at) <= 0.25 * at
    else:
        attack_ok = abs(am - at) <= 1.0
    release_ok = abs(rm - rt) <= 0.25 * rt
    static_ok = max_static_error_db(m) <= 1.0
    thd_ok = all(1 / 1.5 <= r <= 1.5 for r in thd_ratios(m).values())
    onset_ok = max_onset_error_db(m) <= 1.0
    return {"attack": bool(attack_ok), "release": bool(release_ok), "static": bool(static_ok),
            "thd": bool(thd_ok), "onset": bool(onset_ok), "esr": m["esr_percent"] <= 0.5}


def max_static_error_db(m):
    return max(abs(v["model"] - v["teacher"]) for v in m["static_gain_db"].values())


def thd_ratios(m):
    """Model THD over the teacher's at the levels the targets name."""
    return {lv: m["thd_percent"][str(lv)]["model"] / m["thd_percent"][str(lv)]["teacher"]
            for lv in THD_TARGET_LEVELS}


def max_onset_error_db(m):
    o = m["onset_peak_db"]
    return max(abs(o["model"][name] - o["teacher"][name]) for name in o["teacher"])


def _grid_figure(results, draw, title, path, **kw):
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(6, 6, figsize=(12, 10), **kw)
    for m in results:
        ax = axes[m["ratio"], m["decay"]]
        draw(ax, m)
        ax.set_title(f"R{m['ratio']} D{m['decay']}", fontsize=7)
        ax.tick_params(labelsize=6)
        ax.grid(alpha=0.3)
    fig.suptitle(title)
    fig.tight_layout()
    fig.savefig(path, dpi=60)
    plt.close(fig)


def plots(results, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    out_dir.mkdir(parents=True, exist_ok=True)
    levels = list(STATIC_LEVELS)
    styles = (("teacher", "k-"), ("model", "r--"))

    def static(ax, m):
        for who, style in styles:
            ax.plot(levels, [lv + m["static_gain_db"][str(lv)][who] for lv in levels], style, lw=1)
    _grid_figure(results, static, "Static curves: output vs input level (dBFS), teacher black,"
                 " model red dashed", out_dir / "static.png", sharex=True, sharey=True)

    def thd(ax, m):
        for who, style in styles:
            ax.semilogy(levels, [max(m["thd_percent"][str(lv)][who], 1e-4) for lv in levels],
                        style, lw=1)
        ax.set_ylim(1e-3, 100)
    _grid_figure(results, thd, "THD (%) of a 1 kHz tone against its level (dBFS), teacher black,"
                 " model red dashed", out_dir / "thd.png", sharex=True, sharey=True)

    def burst(ax, m):
        t = np.arange(len(m["_burst"]["teacher"])) * 48 / FS
        for who, style in styles:
            ax.plot(t, m["_burst"][who], style, lw=0.8)
        ax.set_ylim(-20, 2)
    _grid_figure(results, burst, f"1 kHz burst {BURST_LOW_DB:.0f} -> {BURST_HIGH_DB:.0f} ->"
                 f" {BURST_LOW_DB:.0f} dBFS: gain (dB) over time (s), teacher black,"
                 " model red dashed", out_dir / "bursts.png", sharex=True, sharey=True)

    def onset(ax, m):
        wave = m["_onset"]["drum"]
        t = 1e3 * (np.arange(len(wave["teacher"])) / FS - 0.001)
        for who, style in styles:
            ax.plot(t, wave[who], style, lw=0.8)
        ax.axvspan(0, 1e3 * ONSET_WINDOW_S, color="y", alpha=0.15)
    _grid_figure(results, onset, f"Drum hit peaking at {ONSET_DRUM_PEAK_DB:+.0f} dBFS: output"
                 " against time (ms), onset window shaded, teacher black, model red dashed",
                 out_dir / "onsets.png", sharex=True, sharey=True)

    fig, axes = plt.subplots(2, 3, figsize=(14, 7))
    grids = {
        "test ESR %": lambda m: m["esr_percent"],
        "release error %": lambda m: 100 * (m["release_ms"]["model"] / m["release_ms"]["teacher"] - 1),
        "attack error (ms)": lambda m: m["attack_ms"]["model"] - m["attack_ms"]["teacher"],
        "max static error (dB)": max_static_error_db,
        "worst THD ratio (model / teacher)": lambda m: max(thd_ratios(m).values(),
                                                           key=lambda r: abs(np.log(r))),
        "max onset peak error (dB)": max_onset_error_db,
    }
    for ax, (name, fn) in zip(axes.flat, grids.items()):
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
            "max static error dB | ESR % | ESR pre % | THD % at -18 / 0 / +12 dBFS (model / teacher) | "
            "onset peak dBFS, tone / drum (model / teacher) | targets |",
            "|---|---|---|---|---|---|---|---|---|---|---|"]
    for m in results:
        miss = [name for name, ok in verdict(m).items() if not ok]
        thd = ", ".join(f"{m['thd_percent'][str(lv)]['model']:.2f} / "
                        f"{m['thd_percent'][str(lv)]['teacher']:.2f}" for lv in THD_TARGET_LEVELS)
        onset = ", ".join(f"{m['onset_peak_db']['model'][name]:.1f} / "
                          f"{m['onset_peak_db']['teacher'][name]:.1f}" for name in ("tone", "drum"))
        rows.append(f"| {6 * m['ratio'] + m['decay']:02d} | {m['ratio']} | {m['decay']} | "
                    f"{m['attack_ms']['model']:.2f} / {m['attack_ms']['teacher']:.2f} | "
                    f"{m['release_ms']['model']:.0f} / {m['release_ms']['teacher']:.0f} | "
                    f"{max_static_error_db(m):.2f} | {m['esr_percent']:.3f} | "
                    f"{m['esr_pre_percent']:.3f} | {thd} | {onset} | "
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
            " for the teacher and the measurements). Levels are at the network's input."
            " Targets: release within 25 % of the teacher, attack within 25 % (10 ms and"
            " longer) or 1 ms (50 and 500 us), static gain of a 1 kHz tone within 1 dB from -60"
            " to +30 dBFS, THD within a factor of 1.5 of the teacher's at -18, 0 and +12 dBFS,"
            f" onset peak (first {1e3 * ONSET_WINDOW_S:.0f} ms of a 1 kHz tone stepping from"
            f" {BURST_LOW_DB:.0f} to {ONSET_TONE_DB:.0f} dBFS, and of a drum hit peaking at"
            f" {ONSET_DRUM_PEAK_DB:+.0f} dBFS) within 1 dB, test ESR at most 0.5 %.\n\n"
            + markdown(results, source)
            + "\n![static curves](static.png)\n\n![THD against level](thd.png)\n\n"
            "![burst responses](bursts.png)\n\n![drum onsets](onsets.png)\n\n"
            "![errors](errors.png)\n")
    clean = [_finite({k: v for k, v in m.items() if not k.startswith("_")}) for m in results]
    if a.json:
        print(json.dumps({"models": clean}, allow_nan=False))
    else:
        print(markdown(results, source))
