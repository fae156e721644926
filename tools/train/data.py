"""Training material, generated from a seed (never downloaded, never committed as audio).

Every source type gives each split its own seeds, texts or compositions, so train, validation
and test never share a source. Signals are mono float32 at the network rate; levels spread from
-60 to +6 dBFS with many steps that stay inside the compression range, spaced so that release
phases of every setting carry energy.
"""

import shutil
import struct
import subprocess
import tempfile
from math import gcd
from pathlib import Path

import numpy as np
import soundfile as sf
from scipy import signal as sps

from .teacher import SAMPLE_RATE, WORK_DIR

FS = SAMPLE_RATE
TONE_PEAK = np.sqrt(2) * 0.7071  # just under 1; kept so the committed bank regenerates exactly
SPLIT_SEEDS = {"train": 1000, "val": 2000, "test": 3000}
SOUNDFONT = Path("/usr/share/sounds/sf2/FluidR3_GM.sf2")


def db(v):
    return 10.0 ** (v / 20.0)


def _level_steps(rng, seconds, lo=-60.0, hi=6.0):
    """A piecewise-constant level track in dB: mostly inside the compression range."""
    n = int(seconds * FS)
    track = np.empty(n, dtype=np.float64)
    pos = 0
    while pos < n:
        dur = float(np.exp(rng.uniform(np.log(0.03), np.log(3.0))))
        if rng.random() < 0.7:
            level = rng.uniform(-36.0, hi)
        else:
            level = rng.uniform(lo, -36.0)
        m = min(n - pos, max(1, int(dur * FS)))
        track[pos:pos + m] = level
        pos += m
    # a few ms of ramp so steps are not clicks the teacher alone could follow
    k = int(0.0005 * FS)
    return np.convolve(track, np.ones(k) / k, mode="same")


def tone_bursts(rng, seconds):
    n = int(seconds * FS)
    t = np.arange(n) / FS
    freq = float(np.exp(rng.uniform(np.log(50), np.log(5000))))
    phase = 2 * np.pi * np.cumsum(np.full(n, freq)) / FS
    if rng.random() < 0.4:
        phase += 0.3 * np.sin(2 * np.pi * rng.uniform(0.5, 6) * t)
    out = np.sin(phase)
    if rng.random() < 0.5:
        out += rng.uniform(0.1, 0.6) * np.sin(2.0 * phase + rng.uniform(0, 6.28))
        out /= np.max(np.abs(out))
    return out * db(_level_steps(rng, seconds)) * TONE_PEAK


def noise_bursts(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    pos = 0
    while pos < n:
        dur = int(FS * float(np.exp(rng.uniform(np.log(0.02), np.log(2.0)))))
        gap = int(FS * float(np.exp(rng.uniform(np.log(0.01), np.log(2.5)))))
        m = min(dur, n - pos)
        if m <= 0:
            break
        noise = rng.standard_normal(m)
        lo_hz = float(np.exp(rng.uniform(np.log(30), np.log(2000))))
        hi_hz = min(40000.0, lo_hz * float(np.exp(rng.uniform(np.log(2), np.log(200)))))
        sos = sps.butter(2, [lo_hz, hi_hz], btype="band", fs=FS, output="sos")
        noise = sps.sosfilt(sos, noise)
        noise /= np.sqrt(np.mean(noise ** 2)) + 1e-12
        att = max(1, int(FS * rng.uniform(0.0005, 0.05)))
        env = np.ones(m)
        env[:min(att, m)] = np.linspace(0, 1, min(att, m))
        if rng.random() < 0.6:
            env *= np.exp(-np.arange(m) / (FS * rng.uniform(0.02, 1.0)))
        level = rng.uniform(-50, 0) if rng.random() < 0.85 else rng.uniform(-60, -50)
        out[pos:pos + m] = noise * env * db(level)
        pos += m + gap
    return out


def drums(rng, seconds):
    n = int(seconds * FS)
    out = np.zeros(n)
    bpm = rng.uniform(70, 170)
    step = 60.0 / bpm / 4
    t = 0.0
    i = 0
    master = _level_steps(rng, seconds, -45, 0) + 6.0
    while t < seconds:
        pos = int(t * FS)
        kind = []
        if i % 4 == 0 and rng.random() < 0.9:
            kind.append("kick")
        if i % 8 == 4 and rng.random() < 0.9:
            kind.append("snare")
        if rng.random() < 0.6:
            kind.append("hat")
        for k in kind:
            vel = db(rng.uniform(-12, 0))
            if k == "kick":
                m = int(0.35 * FS)
                tt = np.arange(m) / FS
                f = 45 + 120 * np.exp(-tt / 0.03)
                hit = np.sin(2 * np.pi * np.cumsum(f) / FS) * np.exp(-tt / 0.12)
            elif k == "snare":
                m = int(0.25 * FS)
                tt = np.arange(m) / FS
                hit = (0.6 * rng.standard_normal(m) * np.exp(-tt / 0.06)
                       + 0.5 * np.sin(2 * np.pi * 190 * tt) * np.exp(-tt / 0.04))
            else:
                m = int(0.08 * FS)
                tt = np.arange(m) / FS
                hp = sps.butter(2, 6000, btype="high", fs=FS, output="sos")
                hit = 0.4 * sps.sosfilt(hp, rng.standard_normal(m)) * np.exp(-tt / 0.02)
            m = min(len(hit), n - pos)
            out[pos:pos + m] += vel * hit[:m]
        t += step
        i += 1
    return out * db(master - 6.0) * 0.5


_WORDS = ("the quick brown fox jumps over a lazy dog while seven bright engineers measure "
          "every slow release of the vintage compressor in studio seven and the singer holds "
          "one long note before a sudden loud shout breaks the quiet evening air").split()
_VOICES = {"train": ["en-us", "en-gb", "en-us+f3", "en-gb-scotland+m3"],
           "val": ["en-us+m4"], "test": ["en-gb+f2", "en-us+m7"]}


def speech(rng, seconds, split):
    exe = shutil.which("espeak-ng")
    if exe is None:
        return None
    pieces = []
    total = 0
    with tempfile.TemporaryDirectory() as tmp:
        while total < seconds * FS:
            text = " ".join(rng.choice(_WORDS, size=int(rng.integers(6, 16))))
            voice = str(rng.choice(_VOICES[split]))
            wav = Path(tmp) / "s.wav"
            subprocess.run([exe, "-v", voice, "-s", str(int(rng.integers(120, 200))),
                            "-w", str(wav), text], check=True, capture_output=True)
            x, rate = sf.read(str(wav), dtype="float64")
            x = _resample(x, rate)
            x /= np.sqrt(np.mean(x ** 2)) + 1e-12
            x *= db(rng.uniform(-40, -8))
            pieces.append(x)
            pieces.append(np.zeros(int(FS * rng.uniform(0.05, 1.5))))
            total += len(x) + len(pieces[-1])
    return np.concatenate(pieces)[:int(seconds * FS)]


def _midi_file(notes, tpq=480):
    """Minimal format-0 MIDI file from (start_s, dur_s, program, channel, key, velocity)."""
    events = []
    programs = {}
    for start, dur, prog, ch, key, vel in notes:
        programs[ch] = prog
        events.append((start, 0x90 | ch, key, vel))
        events.append((start + dur, 0x80 | ch, key, 0))
    events.sort(key=lambda e: (e[0], e[1] & 0xF0))
    data = bytearray()
    for ch, prog in programs.items():
        data += bytes([0, 0xC0 | ch, prog])
    data += bytes([0, 0xFF, 0x51, 3]) + (500000).to_bytes(3, "big")  # 120 bpm: tick = 1/960 s

    def vlq(v):
        out = [v & 0x7F]
        v >>= 7
        while v:
            out.append((v & 0x7F) | 0x80)
            v >>= 7
        return bytes(reversed(out))
    last = 0
    for t, status, key, vel in events:
        tick = int(round(t * 2 * tpq))
        data += vlq(max(0, tick - last)) + bytes([status, key, vel])
        last = max(last, tick)
    data += bytes([0, 0xFF, 0x2F, 0])
    return (b"MThd" + struct.pack(">IHHH", 6, 0, 1, tpq)
            + b"MTrk" + struct.pack(">I", len(data)) + bytes(data))


def music(rng, seconds):
    exe = shutil.which("fluidsynth")
    if exe is None or not SOUNDFONT.exists():
        return None
    notes = []
    beat = 60.0 / rng.uniform(80, 150)
    root = int(rng.integers(40, 52))
    scale = [0, 2, 4, 5, 7, 9, 11]
    lead_prog = int(rng.choice([0, 4, 24, 40, 56, 65, 73, 80]))
    pad_prog = int(rng.choice([0, 19, 48, 89]))
    bass_prog = int(rng.choice([32, 33, 38]))
    t = 0.0
    while t < seconds:
        degree = int(rng.integers(0, 7))
        chord = [root + 12 + scale[(degree + k) % 7] + 12 * ((degree + k) // 7) for k in (0, 2, 4)]
        vel = int(rng.integers(30, 127))
        for key in chord:
            notes.append((t, 4 * beat * 0.95, pad_prog, 1, key, vel))
        notes.append((t, beat * 1.9, bass_prog, 2, root + scale[degree], vel))
        tt = t
        while tt < t + 4 * beat:
            d = beat * float(rng.choice([0.25, 0.5, 0.5, 1.0]))
            if rng.random() < 0.8:
                key = root + 24 + scale[int(rng.integers(0, 7))]
                notes.append((tt, d * 0.9, lead_prog, 0, key, int(rng.integers(20, 127))))
            tt += d
        t += 4 * beat
    with tempfile.TemporaryDirectory() as tmp:
        mid = Path(tmp) / "m.mid"
        wav = Path(tmp) / "m.wav"
        mid.write_bytes(_midi_file(notes))
        subprocess.run([exe, "-ni", "-q", "-g", "0.6", "-r", "48000", "-F", str(wav),
                        str(SOUNDFONT), str(mid)], check=True, capture_output=True)
        x, rate = sf.read(str(wav), dtype="float64")
    if x.ndim > 1:
        x = x.mean(axis=1)
    x = _resample(x, rate)[:int(seconds * FS)]
    x /= np.sqrt(np.mean(x ** 2)) + 1e-12
    return x * db(_level_steps(rng, len(x) / FS, -45, -6))


def _resample(x, rate):
    if rate == FS:
        return x
    g = gcd(int(rate), FS)
    return sps.resample_poly(x, FS // g, int(rate) // g)


# seconds of each source per split
PLAN = {"train": {"tone": 36, "noise": 18, "drums": 14, "speech": 14, "music": 18},
        "val": {"tone": 6, "noise": 3, "drums": 3, "speech": 3, "music": 4},
        "test": {"tone": 8, "noise": 4, "drums": 4, "speech": 4, "music": 6}}
ITEM_SECONDS = 6.0


def generate(split):
    """List of (source name, float32 signal) for a split; each item starts from silence."""
    rng = np.random.default_rng(SPLIT_SEEDS[split])
    items = []
    for source, total in PLAN[split].items():
        left = float(total)
        while left > 0:
            secs = min(ITEM_SECONDS, left)
            if source == "tone":
                x = tone_bursts(rng, secs)
            elif source == "noise":
                x = noise_bursts(rng, secs)
            elif source == "drums":
                x = drums(rng, secs)
            elif source == "speech":
                x = speech(rng, secs, split)
            else:
                x = music(rng, secs)
            left -= secs
            if x is None:
                continue
            x = np.clip(x, -db(6.0), db(6.0))
            items.append((source, x.astype(np.float32)))
    return items


def load(split):
    """Cached generation (the cache lives in the ignored work folder)."""
    path = WORK_DIR / f"data-{split}.npz"
    if path.exists():
        z = np.load(path, allow_pickle=False)
        names = list(z["names"])
        return [(str(names[i]), z[f"x{i}"]) for i in range(len(names))]
    items = generate(split)
    WORK_DIR.mkdir(parents=True, exist_ok=True)
    np.savez(path, names=np.array([s for s, _ in items]),
             **{f"x{i}": x for i, (_, x) in enumerate(items)})
    return items
