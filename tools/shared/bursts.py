"""Attack and release read from a tone burst: the gain of an output against its input over a
sliding one-period window, and the 63 % times of that gain trace."""

import numpy as np

TONE_HZ = 1000.0
BURST_T = (0.3, 1.5, 5.0)  # step up, step down, end (s)


def gain_trace_db(x, y, rate, tone_hz=TONE_HZ):
    """Gain of y against x over a sliding one-period window, in dB (causal)."""
    k = int(round(rate / tone_hz))
    kern = np.ones(k) / k
    px = np.convolve(np.asarray(x, dtype=np.float64) ** 2, kern)[:len(x)]
    py = np.convolve(np.asarray(y, dtype=np.float64) ** 2, kern)[:len(y)]
    return 10 * np.log10((py + 1e-20) / (px + 1e-20))


def times_ms(g, rate, times=BURST_T):
    """63 % attack and release times (ms) of a burst gain trace, nan when never reached, and the
    depth (dB) of the change during the burst."""
    up, down = int(times[0] * rate), int(times[1] * rate)
    before = np.mean(g[up - int(0.05 * rate):up])
    # the held level over the end of the burst: its last 50 ms, or its second half if shorter
    held = np.mean(g[down - int(min(0.05, (times[1] - times[0]) / 2) * rate):down])
    after = np.mean(g[-int(0.1 * rate):])

    def crossing(seg, goal, rising):
        hit = np.nonzero(seg >= goal if rising else seg <= goal)[0]
        return 1e3 * hit[0] / rate if len(hit) else float("nan")

    attack = crossing(g[up:down], before + 0.63 * (held - before), held > before)
    release = crossing(g[down:], held + 0.63 * (after - held), after > held)
    return attack, release, before - held
