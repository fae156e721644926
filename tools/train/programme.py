"""Sampled instruments for the evaluation: single drum hits and real programme (a drum groove and
a full mix), rendered by fluidsynth from MIDI composed here with fixed seeds, never committed as
audio. Rendered at the network rate with reverb and chorus off, so an onset is the sample's own."""

import shutil
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import soundfile as sf

from .data import FS, SOUNDFONT, _midi_file

DRUMS = 9  # the GM percussion channel
KICK, SNARE, CLOSED_HAT, OPEN_HAT, CRASH, LOW_TOM, HIGH_TOM = 36, 38, 42, 46, 49, 45, 50
PROGRAMME_RMS_DB = -18.0
HOT_DB = 12.0
PROGRAMME_SECONDS = 12.0
SEEDS = {"drums": 4101, "mix": 4102}


def available():
    return shutil.which("fluidsynth") is not None and SOUNDFONT.exists()


def render(notes, seconds):
    """Mono float64 at FS of (start_s, dur_s, program, channel, key, velocity) notes; None when
    fluidsynth or the soundfont is missing."""
    if not available():
        return None
    with tempfile.TemporaryDirectory() as tmp:
        mid, wav = Path(tmp) / "p.mid", Path(tmp) / "p.wav"
        mid.write_bytes(_midi_file(notes))
        subprocess.run(["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(FS),
                        "-O", "float", "-F", str(wav), str(SOUNDFONT), str(mid)],
                       check=True, capture_output=True)
        x, rate = sf.read(str(wav), dtype="float64", always_2d=True)
    if rate != FS:
        raise RuntimeError(f"fluidsynth rendered at {rate} Hz instead of {FS}")
    x = x.mean(axis=1)
    out = np.zeros(int(seconds * FS))
    out[:min(len(x), len(out))] = x[:len(out)]
    return out


def hit(key, velocity=120, at_s=0.1, seconds=0.3):
    """One drum hit whose note starts at at_s; None without fluidsynth."""
    return render([(at_s, 0.2, 0, DRUMS, key, velocity)], seconds)


def first_sound(x, floor=1e-3):
    """Index of the first sample above `floor` of the signal's peak."""
    return int(np.nonzero(np.abs(x) > floor * np.max(np.abs(x)))[0][0])


def _groove(rng, seconds, bpm):
    """Kick, snare, hats, a crash and a tom fill every four bars, with human velocities."""
    notes = []
    step = 60.0 / bpm / 4
    for i in range(int(seconds / step)):
        t = i * step
        bar, pos = divmod(i, 16)

        def note(key, lo, hi):
            notes.append((t, step * 0.9, 0, DRUMS, key, int(rng.integers(lo, hi))))
        if pos == 0 and bar % 4 == 0:
            note(CRASH, 90, 120)
        if bar % 4 == 3 and pos >= 12:
            note(HIGH_TOM if pos < 14 else LOW_TOM, 80, 120)
            continue
        if pos in (0, 8) or (pos in (10, 7) and rng.random() < 0.5):
            note(KICK, 95, 127)
        if pos in (4, 12):
            note(SNARE, 100, 127)
        elif rng.random() < 0.12:
            note(SNARE, 30, 60)  # ghost notes
        if pos % 2 == 0 or rng.random() < 0.3:
            note(OPEN_HAT if pos == 14 and rng.random() < 0.5 else CLOSED_HAT, 50, 100)
    return notes


def _band(rng, seconds, bpm):
    """Bass, piano chords, a string pad and a lead over a four-chord loop."""
    notes = []
    beat = 60.0 / bpm
    root = 40
    loop = ((0, 4, 7), (9, 12, 16), (5, 9, 12), (7, 11, 14))
    scale = (0, 2, 4, 5, 7, 9, 11)
    for n in range(int(seconds / (4 * beat)) + 1):
        t = 4 * beat * n
        chord = loop[n % 4]
        for key in chord:
            notes.append((t, 4 * beat * 0.98, 48, 1, root + 24 + key, int(rng.integers(50, 80))))
            for b in (0, 1.5, 2, 3):
                notes.append((t + b * beat, beat * 0.45, 0, 2, root + 12 + key, int(rng.integers(60, 110))))
        for b in range(8):
            notes.append((t + b * beat / 2, beat * 0.4, 33, 3, root + chord[0] + (12 if b % 4 == 3 else 0),
                          int(rng.integers(80, 120))))
        tt = t
        while tt < t + 4 * beat:
            d = beat * float(rng.choice([0.5, 0.5, 1.0, 1.5]))
            if rng.random() < 0.75:
                notes.append((tt, d * 0.9, 65, 4, root + 36 + scale[int(rng.integers(0, 7))],
                              int(rng.integers(70, 120))))
            tt += d
    return notes


def _at_rms(x, rms_db):
    return x * 10 ** (rms_db / 20) / (np.sqrt(np.mean(x ** 2)) + 1e-20)


def programmes(seconds=PROGRAMME_SECONDS):
    """{"drums", "mix", "drums_hot"}: float32 signals, the first two at -18 dBFS RMS, the last the
    drums 12 dB hotter; {} without fluidsynth."""
    if not available():
        return {}
    drums = render(_groove(np.random.default_rng(SEEDS["drums"]), seconds, 104), seconds)
    rng = np.random.default_rng(SEEDS["mix"])
    mix = render(_groove(rng, seconds, 96) + _band(rng, seconds, 96), seconds)
    drums = _at_rms(drums, PROGRAMME_RMS_DB)
    return {"drums": drums.astype(np.float32), "mix": _at_rms(mix, PROGRAMME_RMS_DB).astype(np.float32),
            "drums_hot": (drums * 10 ** (HOT_DB / 20)).astype(np.float32)}
