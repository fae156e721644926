"""Measurements of the whole chain, made only through the built programs a user runs."""

import json
import os
import re
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import numpy as np
from scipy.io import wavfile

from ..shared.bursts import BURST_T, TONE_HZ, gain_trace_db, times_ms

ATTACK_LABELS = ("50µs", "500µs", "10ms", "50ms", "75ms", "100ms")
RELEASE_LABELS = ("50ms", "100ms", "200ms", "300ms", "400ms", "AUTO")
RATES = (22050, 44100, 48000, 88200, 96000, 192000)

# With COMPRESS at its top (drive 1) and no input trim the networks see the input level itself;
# their threshold is near -27 dBFS, so -50 dBFS is well below it and -7 dBFS 20 dB above.
BURST_LOW_DB, BURST_HIGH_DB = -50.0, -7.0
# AUTO's release after loud bursts of these lengths (s), with the two fastest attacks.
AUTO_BURSTS = (0.02, 0.1, 0.3, 1.2, 3.0)
STATIC_LEVELS = np.arange(-60.0, 0.1, 3.0)
# One render per level, shorter than the 200 blocks after which auto-gain first adapts its offset,
# so the curves with AG on are those of a fresh instance.
STATIC_LENGTH_S = 1.2
# The level step itself has low-frequency splatter that the chain's filters stretch over a few
# milliseconds, far above the quiet part; the gain is therefore measured against the same chain
# driven 60 dB lower, where nothing compresses and the transient comes out alike.
REFERENCE_SCALE = 1e-3
IMPULSE_AT_S = 0.5  # after the start-up fade of every rate
IMPULSE_AMPLITUDE = 0.01  # -40 dBFS: nothing is compressed

# Dynamic and static figures are taken with AG off: auto-gain moves the level every 200 blocks.
MEASURE = {"driveKnob": 1, "AGButton": 0}
BENCH_FILTER = "ChainProcess|LstmProcess|InstanceConstruct"


@dataclass
class Tools:
    render: Path
    bench: Path
    jobs: int


@dataclass
class Job:
    signal: np.ndarray
    rate: int
    settings: dict


def run_renders(tools, jobs):
    """Renders every job (mono, 32-bit float) and returns (output, reported latency, meter
    readings after the last block) per job."""
    with tempfile.TemporaryDirectory(prefix="obrant-measure-") as tmp:
        def one(item):
            i, job = item
            src, dst = Path(tmp, f"{i}-in.wav"), Path(tmp, f"{i}-out.wav")
            wavfile.write(src, job.rate, job.signal.astype(np.float32))
            cmd = [str(tools.render), "--print-latency", "--meters"]
            for key, value in job.settings.items():
                cmd += ["--set", f"{key}={value}"]
            r = subprocess.run(cmd + [str(src), str(dst)], capture_output=True, text=True)
            if r.returncode != 0:
                raise RuntimeError(f"{' '.join(cmd)}: {r.stderr.strip()}")
            latency = int(re.search(r"^latency (\d+)$", r.stdout, re.M).group(1))
            meters = json.loads(re.search(r"^\{.*\}$", r.stdout, re.M).group(0))
            rate, y = wavfile.read(dst)
            if rate != job.rate or len(y) != len(job.signal):
                raise RuntimeError(f"render of job {i}: rate {rate}, {len(y)} samples")
            src.unlink()
            dst.unlink()
            return y.astype(np.float64), latency, meters

        with ThreadPoolExecutor(max_workers=max(1, tools.jobs)) as pool:
            return list(pool.map(one, enumerate(jobs)))


def tone(levels_db, rate):
    t = np.arange(len(levels_db)) / rate
    return np.sin(2 * np.pi * TONE_HZ * t) * 10 ** (levels_db / 20)


def burst(rate, times=BURST_T):
    t = np.arange(int(times[2] * rate)) / rate
    return tone(np.where((t >= times[0]) & (t < times[1]), BURST_HIGH_DB, BURST_LOW_DB), rate)


def auto_burst_times(length):
    return (BURST_T[0], BURST_T[0] + length, BURST_T[0] + length + 3.5)


def steady(level_db, rate):
    return tone(np.full(int(STATIC_LENGTH_S * rate), level_db), rate)


def impulse(rate):
    x = np.zeros(int(2 * IMPULSE_AT_S * rate))
    x[int(IMPULSE_AT_S * rate)] = IMPULSE_AMPLITUDE
    return x


def steady_level_db(y, rate):
    """Output level (dBFS, RMS re a full-scale sine) over the last 0.2 s."""
    return 10 * np.log10(2 * np.mean(y[-int(0.2 * rate):] ** 2) + 1e-20)


def impulse_delay(y, rate):
    """Samples from the input impulse to the largest output sample (the output is already
    shifted back by the latency the renderer was told)."""
    return int(np.argmax(np.abs(y))) - int(IMPULSE_AT_S * rate)


def fmt_ms(v):
    if not np.isfinite(v):
        return "—"
    return f"{v:.2f}" if v < 10 else f"{v:.1f}" if v < 100 else f"{v:.0f}"


def setting(ratio, decay, **extra):
    return {**MEASURE, "RatioKnob": ratio, "DecayKnob": decay, **extra}


STATIC_CASES = (("COMPRESS 10", setting(2, 2, AGButton=1)),
                ("COMPRESS 5", setting(2, 2, AGButton=1, driveKnob=0.5)),
                ("COMPRESS 2.5", setting(2, 2, AGButton=1, driveKnob=0.25)),
                ("COMPRESS 1", setting(2, 2, AGButton=1, driveKnob=0.1)),
                ("COMPRESS 10, ultra", setting(2, 2, AGButton=1, ultraButton=1)),
                ("COMPRESS 10, AG off", setting(2, 2)))
GRID = [(a, r) for a in range(6) for r in range(6)]
LATENCY_PATHS = (("wet", {}), ("dry", {"drymixKnob": 0}), ("off", {"powerButton": 0}))


def plan():
    """Every render the figures need, each with a tag that says what it is for."""
    jobs, tags = [], []

    def add_burst(tag, rate, s, times=BURST_T):
        for scale, kind in ((1.0, "loud"), (REFERENCE_SCALE, "reference")):
            jobs.append(Job(scale * burst(rate, times), rate, s))
            tags.append(tag + (kind,))

    for ultra in (0, 1):
        for a, r in GRID:
            add_burst(("grid", ultra, a, r), 48000, setting(a, r, ultraButton=ultra))
    for a in (0, 1):
        for length in AUTO_BURSTS:
            add_burst(("auto", a, length), 48000, setting(a, 5), auto_burst_times(length))
    for rate in RATES:
        for ultra in (0, 1):
            add_burst(("rate", rate, ultra), rate, setting(2, 2, ultraButton=ultra))
            for path, extra in LATENCY_PATHS:
                jobs.append(Job(impulse(rate), rate, setting(3, 3, ultraButton=ultra, **extra)))
                tags.append(("latency", rate, ultra, path))
    for i, (_, s) in enumerate(STATIC_CASES):
        for k, level in enumerate(STATIC_LEVELS):
            jobs.append(Job(steady(level, 48000), 48000, s))
            tags.append(("static", i, k))
    return jobs, tags


class Results:
    """Renders by tag: output, reported latency and meter readings."""

    def __init__(self, tags, outputs):
        self.by_tag = dict(zip(tags, outputs))

    def __getitem__(self, tag):
        return self.by_tag[tag]

    def reduction_trace(self, tag, rate):
        loud = self[tag + ("loud",)][0]
        reference = self[tag + ("reference",)][0] / REFERENCE_SCALE
        return gain_trace_db(reference, loud, rate)


def grid_table(results, ultra):
    """Attack / release of every setting at 48 kHz, and the gain traces for the plot."""
    traces = {(ultra, a, r): results.reduction_trace(("grid", ultra, a, r), 48000) for a, r in GRID}
    rows = ["| ATTACK \\ RELEASE | " + " | ".join(RELEASE_LABELS) + " |",
            "|---|" + "---|" * 6]
    for a in range(6):
        cells = []
        for r in range(6):
            at, rt, _ = times_ms(traces[(ultra, a, r)], 48000)
            cells.append(f"{fmt_ms(at)} / {fmt_ms(rt)}")
        rows.append(f"| {ATTACK_LABELS[a]} | " + " | ".join(cells) + " |")
    depth = [times_ms(g, 48000)[2] for g in traces.values()]
    rows.append("")
    rows.append(f"Gain reduction during the loud part: {min(depth):.1f} to {max(depth):.1f} dB.")
    return "\n".join(rows), traces


def auto_release_table(results):
    labels = [f"{1e3 * L:.0f} ms" if L < 1 else f"{L:g} s" for L in AUTO_BURSTS]
    rows = ["| ATTACK \\ burst | " + " | ".join(labels) + " |", "|---|" + "---|" * len(AUTO_BURSTS)]
    for a in (0, 1):
        cells = [fmt_ms(times_ms(results.reduction_trace(("auto", a, L), 48000), 48000, auto_burst_times(L))[1])
                 for L in AUTO_BURSTS]
        rows.append(f"| {ATTACK_LABELS[a]} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def rates_table(results):
    rows = ["| rate (Hz) | attack ms | release ms | attack ms, ultra | release ms, ultra |", "|---|---|---|---|---|"]
    for rate in RATES:
        cells = []
        for ultra in (0, 1):
            at, rt, _ = times_ms(results.reduction_trace(("rate", rate, ultra), rate), rate)
            cells += [fmt_ms(at), fmt_ms(rt)]
        rows.append(f"| {rate} | " + " | ".join(cells) + " |")
    return "\n".join(rows)


def latency_table(results):
    rows = ["| rate (Hz) | mode | reported latency (samples) | impulse delay, wet | dry (MIX at DRY) | power off |",
            "|---|---|---|---|---|---|"]
    for rate in RATES:
        for ultra in (0, 1):
            reported = results[("latency", rate, ultra, "wet")][1]
            delays = []
            for path, _ in LATENCY_PATHS:
                y, lat, _ = results[("latency", rate, ultra, path)]
                if lat != reported:
                    raise RuntimeError(f"{rate} Hz: latency {lat} with {path}, {reported} without")
                delays.append(lat + impulse_delay(y, rate))
            ms = 1e3 * reported / rate
            rows.append(f"| {rate} | {'ultra' if ultra else 'normal'} | {reported} ({ms:.2f} ms) | "
                        + " | ".join(str(d) for d in delays) + " |")
    return "\n".join(rows)


def static_curves(results):
    return [np.array([steady_level_db(results[("static", i, k)][0], 48000) for k in range(len(STATIC_LEVELS))])
            for i in range(len(STATIC_CASES))]


def static_table(curves):
    rows = ["| input dBFS | " + " | ".join(name for name, _ in STATIC_CASES) + " |",
            "|---|" + "---|" * len(STATIC_CASES)]
    for k, level in enumerate(STATIC_LEVELS):
        if int(level) % 6 == 0:
            rows.append(f"| {level:.0f} | " + " | ".join(f"{c[k]:.1f}" for c in curves) + " |")
    return "\n".join(rows)


def needle_table(results, curves):
    """The needle's reading against the reduction really applied (AG off, so nothing but the
    networks changes the gain with level; the gain at -60 dBFS is the uncompressed one). The
    reading is a gain (1 = rest); its face prints frame k of 60 at the reading k / 60."""
    off = len(STATIC_CASES) - 1
    rows = ["| input dBFS | reduction dB | needle reading | reading in dB | dB on the face (frame) |",
            "|---|---|---|---|---|"]
    for k, level in enumerate(STATIC_LEVELS):
        if level >= -36 and int(level) % 6 == 0:
            reduction = (curves[off][0] - STATIC_LEVELS[0]) - (curves[off][k] - level)
            reading = results[("static", off, k)][2]["reductionMeter"]
            frame = min(int(max(0.0, reading) * 60 + 0.5), 59)
            face = 0.0 if frame >= 59 else -20 * np.log10(frame / 60)
            rows.append(f"| {level:.0f} | {reduction:.1f} | {reading:.3f} | {-20 * np.log10(max(reading, 1e-6)):.1f} | "
                        f"{face:.1f} ({frame}) |")
    return "\n".join(rows)


def run_all(tools, out_dir, bench=True, log=print):
    jobs, tags = plan()
    log(f"tools.measure: {len(jobs)} renders, {tools.jobs} at a time")
    results = Results(tags, run_renders(tools, jobs))

    blocks, traces = {}, {}
    for ultra in (0, 1):
        block, grid_traces = grid_table(results, ultra)
        blocks["attack-release-ultra" if ultra else "attack-release"] = block
        traces.update(grid_traces)
    blocks["auto-release"] = auto_release_table(results)
    blocks["rates"] = rates_table(results)
    blocks["latency"] = latency_table(results)
    curves = static_curves(results)
    blocks["needle"] = needle_table(results, curves)
    blocks["static"] = static_table(curves)

    out_dir.mkdir(parents=True, exist_ok=True)
    plot_steps(traces, out_dir / "step-response.png")
    plot_static(STATIC_CASES, curves, out_dir / "static-curve.png")

    if bench:
        log("tools.measure: benchmarks (about a minute)")
        blocks["cpu"] = cpu_table(tools)
    return blocks


def cpu_table(tools):
    r = subprocess.run([str(tools.bench), f"--benchmark_filter={BENCH_FILTER}", "--benchmark_repetitions=3",
                        "--benchmark_enable_random_interleaving=true", "--benchmark_format=json"],
                       capture_output=True, text=True, check=True)
    data = json.loads(r.stdout)
    med = {b["run_name"]: b for b in data["benchmarks"] if b.get("aggregate_name") == "median"}
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "iteration" and "realtime_factor" in b:
            runs.setdefault(b["run_name"], []).append(b["realtime_factor"])
    rows = ["| rate (Hz) | mode | real-time factor (range of the 3 runs) | µs per 512-sample block | LSTM share "
            "| chain per dense network step |",
            "|---|---|---|---|---|---|"]
    for rate in RATES:
        for ultra in (0, 1):
            b = med.get(f"ChainProcess/rate:{rate}/ultra:{ultra}")
            if b is None:
                continue
            spread = runs.get(b["run_name"], [b["realtime_factor"]])
            rows.append(f"| {rate} | {'ultra' if ultra else 'normal'} | {b['realtime_factor']:.1f} "
                        f"({min(spread):.1f}–{max(spread):.1f}) | "
                        f"{b['us_per_block']:.0f} | {100 * b['lstm_share']:.0f} % | {b['chain_per_dense_step']:.2f} |")
    rows.append("")
    lstm_kinds = {"shipped": "the default setting's shipped network, on the step its structure allows",
                  "shipped_dense": "the same network forced onto the dense step"}
    for name, b in sorted(med.items()):
        if name.startswith("ChainProcessDenseStep/"):
            rows.append(f"- `{name}` (every network forced onto the dense step): real-time factor "
                        f"{b['realtime_factor']:.1f}, LSTM share {100 * b['lstm_share']:.0f} %")
        elif name.startswith("LstmProcess/"):
            parts = name.split("/")
            kind = lstm_kinds.get(parts[1], "a dense random network") if len(parts) > 2 else "a dense random network"
            rows.append(f"- `{name}` ({kind}, block of {parts[-1]}): {b['ns_per_sample']:.0f} ns per sample")
        elif name.startswith("InstanceConstruct/"):
            rows.append(f"- `{name.split('/manual')[0]}`: {b['ms']:.1f} ms, {b['heap_mb']:.1f} MB of heap")
    ctx = data["context"]
    kernel = next((b.get("label") for b in med.values() if b["run_name"].startswith("ChainProcess/")), None)
    rows.append("")
    if kernel:
        rows.append(f"LSTM kernel: {kernel}. The last column is the chain's CPU time per network step over that of "
                    "the playing network forced onto the dense step, both measured in the same loop.")
        rows.append("")
    rows.append(f"Medians of 3 repetitions, {ctx['date'][:10]}, {ctx['num_cpus']} cores shared with other work "
                f"(load average {ctx['load_avg'][0]:.1f} at the start), repetitions interleaved at random: the same "
                f"benchmark can differ by up to 2× between runs, so treat these as lower bounds of what an idle "
                f"machine gives.")
    return "\n".join(rows)


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    plt.rcParams.update({"font.size": 8, "axes.grid": True, "grid.alpha": 0.3, "svg.hashsalt": "obrant"})
    return plt


def _save(fig, path):
    # No timestamp or version in the file, so a re-run writes the same bytes.
    fig.savefig(path, dpi=100, metadata={"Software": None})
    fig.clf()
    if os.path.getsize(path) > 120_000:
        raise RuntimeError(f"{path} is larger than 120 KB")


def plot_steps(traces, path):
    plt = _pyplot()
    fig, (ax1, ax2) = plt.subplots(1, 2, figsize=(8, 3), layout="constrained")
    rate = 48000
    up, down = int(BURST_T[0] * rate), int(BURST_T[1] * rate)
    t = (np.arange(len(next(iter(traces.values())))) / rate)
    for a in range(6):
        g = traces[(0, a, 1)]
        sl = slice(up - int(0.02 * rate), up + int(0.3 * rate))
        ax1.plot(1e3 * (t[sl] - BURST_T[0]), g[sl], lw=1, label=ATTACK_LABELS[a])
    for r in range(6):
        g = traces[(0, 1, r)]
        sl = slice(down - int(0.1 * rate), down + int(3.2 * rate))
        ax2.plot(t[sl] - BURST_T[1], g[sl], lw=1, label=RELEASE_LABELS[r])
    ax1.set(title="ATTACK (RELEASE 100ms): step up -50 → -7 dBFS", xlabel="ms after the step",
            ylabel="gain re the uncompressed chain, dB")
    ax2.set(title="RELEASE (ATTACK 500µs): step down -7 → -50 dBFS", xlabel="s after the step")
    ax1.legend(fontsize=7)
    ax2.legend(fontsize=7)
    _save(fig, path)


def plot_static(cases, curves, path):
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(5, 3.6), layout="constrained")
    ax.plot(STATIC_LEVELS, STATIC_LEVELS, "k:", lw=0.8, label="unity")
    for (name, s), c in zip(cases, curves):
        ax.plot(STATIC_LEVELS, c, "--" if s.get("ultraButton") else "-", lw=1.2, marker=".", ms=3, label=name)
    ax.set(title="Static curve: ATTACK 10ms, RELEASE 200ms, AG on unless named",
           xlabel="input dBFS (1 kHz tone, 48 kHz)",
           ylabel="output dBFS")
    ax.legend(fontsize=6.5)
    _save(fig, path)


def figures_markdown(blocks):
    titles = {
        "attack-release": "Attack / release (ms), 48 kHz, normal mode",
        "attack-release-ultra": "Attack / release (ms), 48 kHz, ultra",
        "auto-release": "RELEASE AUTO (ms) after bursts of several lengths, 48 kHz, normal mode",
        "rates": "ATTACK 10ms, RELEASE 200ms at every rate",
        "static": "Static curve (output dBFS), ATTACK 10ms, RELEASE 200ms, AG on unless named",
        "needle": "GAIN REDUCTION needle against the reduction applied (COMPRESS 10, AG off)",
        "latency": "Latency (samples)",
        "cpu": "CPU",
    }
    parts = ["# Measured figures", "",
             "Written by `/usr/bin/python3 -m tools.measure`; README.md quotes these tables.", ""]
    for key, title in titles.items():
        if key in blocks:
            parts += [f"## {title}", "", blocks[key], ""]
    return "\n".join(parts)


def replace_section(text, title, body):
    """The markdown under `## title`, up to the next heading of that level, replaced by body."""
    start = text.find(f"## {title}\n")
    if start < 0:
        return text.rstrip("\n") + f"\n\n## {title}\n\n{body}\n"
    end = text.find("\n## ", start + 1)
    return text[:start] + f"## {title}\n\n{body}\n" + (text[end:] if end >= 0 else "")
