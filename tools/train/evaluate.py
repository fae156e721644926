"""Measures every model document against the teacher: ESR, attack/release, static gain and THD
over the whole level range, onset peaks; plots."""

import json
import sys
from math import gcd

import numpy as np

from ..shared.bursts import BURST_T, TONE_HZ, gain_trace_db, times_ms
from . import data, export, programme, teacher

FS = teacher.SAMPLE_RATE
# the chain can put +30 dBFS and more into a network (trims, drive, hot sources)
STATIC_LEVELS = (-60, -50, -40, -30, -24, -18, -12, -6, 0, 6, 12, 18, 24, 30)
THD_TARGET_LEVELS = (-18, 0, 12)
ONSET_WINDOW_S = 0.005
ONSET_AT_S = 0.1
ONSET_TONE_DB = 0.0
ONSET_TONE_PHASES_DEG = (0, 45, 90, 135)
ONSET_HIT_PEAK_DB = 12.0
ONSET_TARGET_DB = 1.0
RELEASE_TOLERANCE = 0.10
PROGRAMME_ESR_TARGETS = {"drums": 0.5, "mix": 0.5, "drums_hot": 1.0}  # percent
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


def _onset_at(signal):
    """Places a signal (starting at its own first sample) at ONSET_AT_S in a quiet start."""
    n = int((ONSET_AT_S + 0.1) * FS)
    out = np.zeros(n)
    m = min(len(signal), n - int(ONSET_AT_S * FS))
    out[int(ONSET_AT_S * FS):int(ONSET_AT_S * FS) + m] = signal[:m]
    return out


def _synth_hit(n, snare=True):
    """A swept-sine kick, whose first quarter cycle rises over 1.5 ms, with a noisy snare that is
    at full amplitude from its first sample."""
    rng = np.random.default_rng(11)
    tt = np.arange(n) / FS
    hit = np.sin(2 * np.pi * np.cumsum(45 + 120 * np.exp(-tt / 0.03)) / FS) * np.exp(-tt / 0.12)
    if snare:
        hit = hit + 0.7 * (0.6 * rng.standard_normal(n) * np.exp(-tt / 0.06)
                           + 0.5 * np.sin(2 * np.pi * 190 * tt) * np.exp(-tt / 0.04))
    return hit * 10 ** (ONSET_HIT_PEAK_DB / 20) / np.max(np.abs(hit))


def onset_signals(sampled=True):
    """Signals whose first ms shows how late a gain comes, each stepping in at ONSET_AT_S after a
    quiet start: a 1 kHz tone from -50 to ONSET_TONE_DB at several phases (at 0 degrees it rises
    from zero over a quarter period, at 90 it starts at its peak), a kick-and-snare hit at full
    amplitude from its first sample ("drum"), the kick alone, rising with its first cycle
    ("synth_kick"), and with `sampled` a soundfont kick and snare ("sf_kick", "sf_snare"), which
    rise as real hits do; every hit peaks at ONSET_HIT_PEAK_DB."""
    n = int((ONSET_AT_S + 0.1) * FS)
    t = np.arange(n) / FS - ONSET_AT_S
    level = 10 ** (np.where(t >= 0, ONSET_TONE_DB, BURST_LOW_DB) / 20)
    sig = {f"tone_{deg}": level * np.sin(2 * np.pi * TONE_HZ * t + np.deg2rad(deg))
           for deg in ONSET_TONE_PHASES_DEG}
    hit_n = n - int(ONSET_AT_S * FS)
    sig["drum"] = _onset_at(_synth_hit(hit_n))
    sig["synth_kick"] = _onset_at(_synth_hit(hit_n, snare=False))
    if sampled and programme.available():
        for name, key in (("sf_kick", programme.KICK), ("sf_snare", programme.SNARE)):
            x = programme.hit(key)
            x = x[programme.first_sound(x):]
            sig[name] = _onset_at(x * 10 ** (ONSET_HIT_PEAK_DB / 20) / np.max(np.abs(x)))
    return {name: x.astype(np.float32) for name, x in sig.items()}


def onset_peak_db(y):
    """Peak (dBFS) of the first ONSET_WINDOW_S after the step."""
    start = int(ONSET_AT_S * FS)
    seg = np.abs(y[start:start + int(ONSET_WINDOW_S * FS)]).astype(np.float64)
    return float(20 * np.log10(max(seg.max(), 1e-10)))


def measure_onsets(model, ratio, decay, sig):
    """Onset peaks of `model` (a function from a list of signals to their outputs), of the teacher
    and of the teacher with its gain one network sample late, the best a network can do; and the
    waves around the onsets for the plot."""
    ys = {"model": model(list(sig.values())),
          "teacher": [teacher.process(x, ratio, decay) for x in sig.values()],
          "teacher_late": [teacher.process_late(x, ratio, decay) for x in sig.values()]}
    peaks = {who: {name: onset_peak_db(y) for name, y in zip(sig, outs)} for who, outs in ys.items()}
    start = int((ONSET_AT_S - 0.001) * FS)
    wave = {name: {who: outs[i][start:start + int(0.011 * FS)].tolist() for who, outs in ys.items()}
            for i, name in enumerate(sig)}
    return peaks, wave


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
    from . import fit, net as netmod
    torch.set_num_threads(1)
    path, ratio, decay, signals, onset_sig, programmes = args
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
    onset, wave = measure_onsets(lambda xs: netmod.run(net, xs), ratio, decay, onset_sig)
    prog = {}
    if programmes:
        outs = netmod.run(net, list(programmes.values()))
        prog = {name: 100 * fit.esr(ref(x), y) for (name, x), y in zip(programmes.items(), outs)}
    return {"ratio": ratio, "decay": decay, "esr_percent": 100 * e, "esr_pre_percent": 100 * e_pre,
            "programme_esr_percent": prog,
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
    release_ok = abs(rm - rt) <= RELEASE_TOLERANCE * rt
    static_ok = max_static_error_db(m) <= 1.0
    thd_ok = all(1 / 1.5 <= r <= 1.5 for r in thd_ratios(m).values())
    onset_ok = max_onset_error_db(m) <= ONSET_TARGET_DB
    prog = m["programme_esr_percent"]
    programme_ok = all(prog[name] <= limit for name, limit in PROGRAMME_ESR_TARGETS.items() if name in prog)
    return {"attack": bool(attack_ok), "release": bool(release_ok), "static": bool(static_ok),
            "thd": bool(thd_ok), "onset": bool(onset_ok), "esr": m["esr_percent"] <= 0.5,
            "programme esr": bool(programme_ok)}


def max_static_error_db(m):
    return max(abs(v["model"] - v["teacher"]) for v in m["static_gain_db"].values())


def thd_ratios(m):
    """Model THD over the teacher's at the levels the targets name."""
    return {lv: m["thd_percent"][str(lv)]["model"] / m["thd_percent"][str(lv)]["teacher"]
            for lv in THD_TARGET_LEVELS}


def onset_errors_db(m):
    """How far each onset peak of the model lies from the one-sample-late teacher's."""
    o = m["onset_peak_db"]
    return {name: abs(o["model"][name] - o["teacher_late"][name]) for name in o["teacher_late"]}


def max_onset_error_db(m, prefix="", hits=False):
    """Worst onset error over the signals named with `prefix`, or over the hits (every signal but
    the tone steps)."""
    return max(v for name, v in onset_errors_db(m).items()
               if (not name.startswith("tone") if hits else name.startswith(prefix)))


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

    shown = "sf_kick" if "sf_kick" in results[0]["_onset"] else "synth_kick"

    def onset(ax, m):
        wave = m["_onset"][shown]
        t = 1e3 * (np.arange(len(wave["teacher"])) / FS - 0.001)
        for who, style in styles + (("teacher_late", "b:"),):
            ax.plot(t, wave[who], style, lw=0.8)
        ax.set_xlim(-0.5, 3)
    what = "Soundfont kick" if shown == "sf_kick" else "Synthetic kick"
    _grid_figure(results, onset, f"{what} peaking at {ONSET_HIT_PEAK_DB:+.0f} dBFS: output against"
                 " time (ms), teacher black, teacher one sample late blue dotted, model red dashed",
                 out_dir / "onsets.png", sharex=True)

    fig, axes = plt.subplots(2, 4, figsize=(18, 7))
    grids = {
        "test ESR %": lambda m: m["esr_percent"],
        "release error %": lambda m: 100 * (m["release_ms"]["model"] / m["release_ms"]["teacher"] - 1),
        "attack error (ms)": lambda m: m["attack_ms"]["model"] - m["attack_ms"]["teacher"],
        "max static error (dB)": max_static_error_db,
        "worst THD ratio (model / teacher)": lambda m: max(thd_ratios(m).values(),
                                                           key=lambda r: abs(np.log(r))),
        "max onset peak error vs one sample late (dB)": max_onset_error_db,
        "programme ESR % at -18 dBFS RMS (worse of drums, mix)":
            lambda m: max((m["programme_esr_percent"].get(k, np.nan) for k in ("drums", "mix")),
                          default=np.nan),
        "drums +12 dB ESR %": lambda m: m["programme_esr_percent"].get("drums_hot", np.nan),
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
            "onset peak error dB vs one sample late, worst tone / worst hit | "
            "programme ESR %, drums / mix / drums +12 dB | targets |",
            "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for m in results:
        miss = [name for name, ok in verdict(m).items() if not ok]
        thd = ", ".join(f"{m['thd_percent'][str(lv)]['model']:.2f} / "
                        f"{m['thd_percent'][str(lv)]['teacher']:.2f}" for lv in THD_TARGET_LEVELS)
        onset = f"{max_onset_error_db(m, 'tone'):.2f} / {max_onset_error_db(m, hits=True):.2f}"
        prog = " / ".join(f"{m['programme_esr_percent'][name]:.3f}" if name in m["programme_esr_percent"]
                          else "-" for name in PROGRAMME_ESR_TARGETS)
        rows.append(f"| {6 * m['ratio'] + m['decay']:02d} | {m['ratio']} | {m['decay']} | "
                    f"{m['attack_ms']['model']:.2f} / {m['attack_ms']['teacher']:.2f} | "
                    f"{m['release_ms']['model']:.0f} / {m['release_ms']['teacher']:.0f} | "
                    f"{max_static_error_db(m):.2f} | {m['esr_percent']:.3f} | "
                    f"{m['esr_pre_percent']:.3f} | {thd} | {onset} | {prog} | "
                    f"{'all met' if not miss else 'missed: ' + ', '.join(miss)} |")
    return (f"ESR measured on {source}.\n\n" + "\n".join(rows) + "\n")


def targets_text():
    drums, mix, hot = (PROGRAMME_ESR_TARGETS[k] for k in ("drums", "mix", "drums_hot"))
    return "\n".join((
        "Targets, for every setting:",
        "",
        "- static gain of a settled 1 kHz tone within 1 dB of the teacher's from -60 to +30 dBFS;",
        "- THD (harmonics 2-7) within a factor of 1.5 of the teacher's at -18, 0 and +12 dBFS;",
        f"- onset peak (the largest sample in the first {1e3 * ONSET_WINDOW_S:.0f} ms) within"
        f" {ONSET_TARGET_DB:.0f} dB of the teacher's with its gain applied one network sample late,"
        " the best a network whose output is W h_t + x_t can do: a 1 kHz tone stepping from"
        f" {BURST_LOW_DB:.0f} to {ONSET_TONE_DB:.0f} dBFS at"
        f" {', '.join(str(d) for d in ONSET_TONE_PHASES_DEG)} degrees (the worst counts), and"
        f" drum hits peaking at {ONSET_HIT_PEAK_DB:+.0f} dBFS: a synthetic kick and snare at full"
        " amplitude from the first sample, the synthetic kick alone (its first cycle rises over"
        " 1.5 ms) and a soundfont kick and snare;",
        f"- ESR at most 0.5 % on the held-out test set, at most {drums} % on a soundfont drum groove"
        f" and {mix} % on a soundfont mix at {programme.PROGRAMME_RMS_DB:.0f} dBFS RMS, at most"
        f" {hot} % on the drums {programme.HOT_DB:.0f} dB hotter;",
        "- attack (63 %) within 25 % of the teacher's for 10 ms and longer, within 1 ms for 50 and"
        f" 500 us; release within {100 * RELEASE_TOLERANCE:.0f} %.",
    ))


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
    onset_sig = onset_signals()
    programmes = programme.programmes()
    if not programmes:
        print("fluidsynth or fluid-soundfont-gm is missing: no programme ESR, no soundfont onsets",
              file=sys.stderr)
    jobs = []
    for k in a.settings:
        ratio, decay = divmod(k, 6)
        path = export.model_path(a.models, ratio, decay)
        if path.exists():
            jobs.append((path, ratio, decay, signals, onset_sig, programmes))
    with Pool(a.jobs) as pool:
        results = list(tqdm(pool.imap(evaluate_model, jobs), total=len(jobs), desc="evaluate",
                            file=sys.stderr, disable=a.json))
    if a.plots and not a.input:
        plots(results, a.plots)
        (a.plots / "README.md").write_text(
            "# Model bank against the reference compressor\n\n"
            "Written by `/usr/bin/python3 -m tools.train evaluate` (see `tools/train/README.md`"
            " for the teacher and the measurements). Levels are at the network's input.\n\n"
            + targets_text() + "\n\n" + markdown(results, source)
            + "\n![static curves](static.png)\n\n![THD against level](thd.png)\n\n"
            "![burst responses](bursts.png)\n\n![drum onsets](onsets.png)\n\n"
            "![errors](errors.png)\n")
    clean = [_finite({k: v for k, v in m.items() if not k.startswith("_")}) for m in results]
    if a.json:
        print(json.dumps({"models": clean}, allow_nan=False))
    else:
        print(markdown(results, source))
