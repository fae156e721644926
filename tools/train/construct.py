"""Analytic construction of an LSTM-40 that behaves as the teacher's detector.

Gradient training from scratch never found the long release time constants (its forget gates
stayed at tens of samples), so the recurrent part is built by hand and only the output layer is
fitted (tools/train/README.md, "The networks"):

* segment units (7 per polarity): c = sigma(k (+-x / m_j - 1)) * 0.25, a soft step of |x| at
  level m_j; the two polarities summed give S_j(|x|);
* peak units (7): follow S_j upwards at once (input gate opens when S_j exceeds the held value,
  candidate = the difference) and decay with the setting's release through a constant forget
  gate, so E = sum w_j h_pj is the peak stage y1 of the teacher in dB (w_j fitted by NNLS to the
  gain computer);
* attack smoother: a one-pole with the setting's attack time on tanh(lambda E);
* sustain unit (AUTO only): a 0.4 s one-pole of tanh(E / 6 dB) that moves the peak units'
  forget gates from the fast towards the slow release;
* gain units (17): c = tanh(a x), output gate sigma(v (h_s - centre)), so h = x times a sigmoid
  of the smoothed reduction; two input scales give the linear and the cubic (colour) parts.
The dense layer is then a least-squares fit over the gain units (fit.py).
"""

import numpy as np
from scipy.optimize import nnls

from . import teacher

H = 40
J = 7
SEG_LEVELS_DB = np.array([-33.0, -27.0, -21.0, -15.0, -9.0, -3.0, 3.0])
KAPPA = 3.0
SEG_HEIGHT = 0.25
PEAK_GAIN = 3000.0
PEAK_MARGIN = 15.0 / PEAK_GAIN  # keeps the input gate shut (< 1e-6) while releasing
SMOOTH_SCALE = 0.4 / 25.0
SUSTAIN_SCALE = 0.3
ON, OFF = 12.0, -12.0

SEG_POS = list(range(0, J))
SEG_NEG = list(range(J, 2 * J))
PEAK = list(range(2 * J, 3 * J))
SMOOTH = 3 * J
SUSTAIN = 3 * J + 1
GAIN = list(range(3 * J + 2, H))
GAIN_CENTRES = np.linspace(0.0, 0.42, 8)
GAIN_SLOPE = 40.0
GAIN_SCALES = (0.1, 0.3)

_GATE = {"i": 0, "f": 1, "g": 2, "o": 3}


def logit(p):
    return float(np.log(p) - np.log1p(-p))


def _sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def segment_response(a):
    """S_j(|x|) of the segment units for amplitudes a (array), shape (len(a), J)."""
    m = 10.0 ** (SEG_LEVELS_DB / 20.0)
    a = np.asarray(a, dtype=np.float64)[:, None]
    return (np.tanh(SEG_HEIGHT * _sigmoid(KAPPA * (a / m - 1)))
            + np.tanh(SEG_HEIGHT * _sigmoid(KAPPA * (-a / m - 1))))


def segment_weights():
    levels = np.linspace(-70.0, 8.0, 800)
    feats = segment_response(10.0 ** (levels / 20.0)) - segment_response(np.zeros(1))
    w, _ = nnls(feats, teacher.reduction_target_db(levels))
    floor = float((segment_response(np.zeros(1)) @ w)[0])
    return w, floor


def build(ratio, decay, fs=teacher.SAMPLE_RATE):
    """Returns the four LSTM arrays (PyTorch layout) with the dense layer still zero."""
    w_ih = np.zeros((4 * H, 1))
    w_hh = np.zeros((4 * H, H))
    b = np.zeros(4 * H)

    def row(gate, unit):
        return _GATE[gate] * H + unit

    def gate(unit, name, bias, wx=0.0, rec=None):
        r = row(name, unit)
        b[r] = bias
        w_ih[r, 0] = wx
        for u, w in (rec or {}).items():
            w_hh[r, u] += w

    m = 10.0 ** (SEG_LEVELS_DB / 20.0)
    w_seg, _ = segment_weights()
    rest = segment_response(np.zeros(1))[0]  # S_j of silence: the peak units track S_j - rest

    for j in range(J):
        for unit, sign in ((SEG_POS[j], 1.0), (SEG_NEG[j], -1.0)):
            gate(unit, "i", -KAPPA, sign * KAPPA / m[j])
            gate(unit, "f", OFF)
            gate(unit, "g", float(np.arctanh(SEG_HEIGHT)))
            gate(unit, "o", ON)

    attack = teacher.attack_ms(ratio) * 1e-3
    release = teacher.release_ms(decay)
    a_att = np.exp(-1.0 / (attack * fs))

    def forget_bias(seconds):
        return logit(np.exp(-1.0 / (seconds * fs)))

    for j in range(J):
        p = PEAK[j]
        diff = {SEG_POS[j]: 1.0, SEG_NEG[j]: 1.0, p: -1.0}
        gate(p, "i", -PEAK_GAIN * (rest[j] + PEAK_MARGIN), rec={u: PEAK_GAIN * v for u, v in diff.items()})
        gate(p, "g", -rest[j], rec=diff)
        gate(p, "o", ON)
        if release is None:
            fast = forget_bias(teacher.AUTO_FAST_MS * 1e-3)
            span = np.log(teacher.AUTO_SLOW_MS / teacher.AUTO_FAST_MS) / SUSTAIN_SCALE
            gate(p, "f", fast, rec={SUSTAIN: span})
        else:
            gate(p, "f", forget_bias(release * 1e-3))

    def detector(scale):
        return {PEAK[j]: scale * w_seg[j] for j in range(J)}, 0.0

    rec, bias = detector(SMOOTH_SCALE)
    gate(SMOOTH, "f", logit(a_att))
    gate(SMOOTH, "i", logit(1.0 - a_att))
    gate(SMOOTH, "g", bias, rec=rec)
    gate(SMOOTH, "o", ON)

    if release is None:
        a_sus = np.exp(-1.0 / (teacher.AUTO_SUSTAIN_MS * 1e-3 * fs))
        rec, bias = detector(1.0 / teacher.AUTO_SUSTAIN_DB)
        gate(SUSTAIN, "f", logit(a_sus))
        gate(SUSTAIN, "i", logit(SUSTAIN_SCALE * (1.0 - a_sus)))
        gate(SUSTAIN, "g", bias, rec=rec)
        gate(SUSTAIN, "o", ON)
    else:
        for name in "ifgo":
            gate(SUSTAIN, name, OFF if name != "g" else 0.0)

    k = 0
    for scale in GAIN_SCALES:
        for centre in GAIN_CENTRES:
            unit = GAIN[k]
            k += 1
            gate(unit, "i", ON)
            gate(unit, "f", OFF)
            gate(unit, "g", 0.0, scale)
            gate(unit, "o", -GAIN_SLOPE * centre, rec={SMOOTH: GAIN_SLOPE})
    unit = GAIN[k]
    gate(unit, "i", ON)
    gate(unit, "f", OFF)
    gate(unit, "g", 0.0, GAIN_SCALES[0])
    gate(unit, "o", ON)
    assert k + 1 == len(GAIN)

    return {"rec.weight_ih_l0": w_ih, "rec.weight_hh_l0": w_hh,
            "rec.bias_ih_l0": b, "rec.bias_hh_l0": np.zeros(4 * H),
            "lin.weight": np.zeros((1, H)), "lin.bias": np.zeros(1)}
