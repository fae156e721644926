"""The reference compressor's figures that tools/train/README.md quotes: AUTO's release after
bursts of several lengths, the colour's distortion against the reduction, and the reduction
that programme material at -18 dBFS RMS meets at three drives."""

import numpy as np

from ..shared.bursts import BURST_T, gain_trace_db, times_ms
from . import data, evaluate, teacher

FS = teacher.SAMPLE_RATE
AUTO_BURSTS_S = (0.02, 0.1, 0.3, 1.0, 3.0)
THD_REDUCTIONS_DB = (5.0, 13.0, 20.0)
PROGRAMME_RMS_DB = -18.0
PROGRAMME_SETTING = (3, 3)
DRIVES = (1.0, 0.25, 0.1)
SILENCE_DB = -60.0  # 10 ms RMS below this is a pause, left out of the programme figures
PROGRAMMES = (("speech (espeak-ng)", "speech"), ("music (fluidsynth)", "music"), ("drums", "drums"))
OTHER_THRESHOLD_DB = -21.0


def auto_release_table():
    ratio, decay = 0, 5
    cells = []
    for length in AUTO_BURSTS_S:
        times = (BURST_T[0], BURST_T[0] + length, BURST_T[0] + length + 3.5)
        x = evaluate.burst_signal(times)
        release = times_ms(gain_trace_db(x, teacher.process(x, ratio, decay), FS), FS, times)[1]
        cells.append(f"{release:.0f}")
    labels = [f"{1e3 * s:.0f} ms" if s < 1 else f"{s:g} s" for s in AUTO_BURSTS_S]
    return "\n".join([f"| burst | {' | '.join(labels)} |", "|---|" + "---|" * len(labels),
                      f"| release ms (R{ratio} D{decay}) | {' | '.join(cells)} |"])


def thd_table():
    rows = ["| reduction dB (y_L) | tone peak dBFS | THD % |", "|---|---|---|"]
    for target in THD_REDUCTIONS_DB:
        # the detector follows the peaks, which are above the knee here
        level = teacher.THRESHOLD_DB + target * teacher.RATIO / (teacher.RATIO - 1)
        x = evaluate.steady_tone_signal(level)
        y, r = teacher.process(x, *PROGRAMME_SETTING, return_reduction=True)
        _, thd = evaluate.steady_tone(x, y)
        rows.append(f"| {float(np.mean(r[-int(0.2 * FS):])):.1f} | {level:.1f} | {thd:.2f} |")
    return "\n".join(rows)


def _programme(source):
    """The held-out material of one source, as one signal at the programme level, and the mask of
    its samples that are not pauses."""
    x = np.concatenate([s for name, s in data.load("test") if name == source]).astype(np.float64)
    k = int(0.01 * FS)
    envelope = np.sqrt(np.convolve(x ** 2, np.ones(k) / k, mode="same"))
    active = envelope > 10 ** (SILENCE_DB / 20)
    x *= 10 ** (PROGRAMME_RMS_DB / 20) / np.sqrt(np.mean(x[active] ** 2))
    return x, active


def _level_figures(x, active, drive, threshold_db=teacher.THRESHOLD_DB):
    """Mean reduction y_L over the active samples and the drop in RMS level, both in dB."""
    xin = (drive * x).astype(np.float32)
    y, r = teacher.process(xin, *PROGRAMME_SETTING, return_reduction=True, threshold_db=threshold_db)
    drop = 10 * np.log10(np.mean(xin[active].astype(np.float64) ** 2) / np.mean(y[active].astype(np.float64) ** 2))
    return float(np.mean(r[active])), float(drop)


def programme_table():
    """Each cell: mean y_L / RMS drop, in dB."""
    rows = ["| programme | crest factor dB | " + " | ".join(f"drive {d:g}" for d in DRIVES) + " |",
            "|---|---|" + "---|" * len(DRIVES)]

    def row(label, source, threshold_db=teacher.THRESHOLD_DB):
        x, active = _programme(source)
        crest = 20 * np.log10(np.max(np.abs(x[active])) / np.sqrt(np.mean(x[active] ** 2)))
        cells = [" / ".join(f"{v:.1f}" for v in _level_figures(x, active, d, threshold_db)) for d in DRIVES]
        rows.append(f"| {label} | {crest:.0f} | " + " | ".join(cells) + " |")

    for label, source in PROGRAMMES:
        row(label, source)
    row(f"speech, threshold {OTHER_THRESHOLD_DB:.0f} dBFS", "speech", OTHER_THRESHOLD_DB)
    return "\n".join(rows)


def tables():
    return {"teacher-auto-release": auto_release_table(), "teacher-thd": thd_table(),
            "teacher-programme": programme_table()}
