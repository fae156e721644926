"""Analytic construction of an LSTM-40 that behaves as the teacher (tools/train/README.md,
"The networks").

Gradient training from scratch never found the long release time constants, so the recurrent
part is built by hand. The output is y = W h_t + x_t and every gate at step t sees x_t and
h_(t-1) only, so the gain applied to x_t can follow the level up to x_(t-1) at best: one step
late is the bound. Two detector layouts reach it where the attack needs it:

* fast (the 50 us attack): level units read +-x in their own input gates. Each level has a
  pair, one per polarity, sharing one held value P_j = h+ + h-: the input gate opens while the
  level of x exceeds what P_j holds (x / m_j - 1 > w P_j), the candidate moves P_j towards its
  cap at the attack's rate, the forget gate releases. E = sum v_j P_j (v_j fitted by NNLS to
  the teacher's settled reduction) is the reduction in dB, and the gain units read it directly;
* slow (500 us and longer): segment units turn x into bounded soft steps of |x|, one unit holds
  their weighted sum (the reduction of the gain computer, in dB) as the teacher's peak stage
  does, and a one-pole smoother gives the attack. The gain units read the smoother's next
  value from this step's states, two steps behind the level: one step more than the bound,
  2 % of the shortest attack here.

Then, both layouts: for AUTO a sustain unit moves the release forget gates from 50 ms towards
1.5 s; the gain units are x times the logistic's exponential tail of -(ln 10 / 20) E, so one
unit follows 10^(-E / 20) over the whole range; two pass units cancel the skip path; the
colour units read the gained signal of the previous step and grow with the reduction, in pairs
of scales a and 2a whose fitted weights w and -w / 2 cancel their linear part (the slower
layout adds a unit linear in v for the colour's share that grows with v on loud transients,
its small-signal part taken out of the middle pair). Pass and
gain units come in pairs of input scales a and 2a whose analytic weights cancel the cubic term
of tanh(tanh(.)), so they stay linear up to +30 dBFS. Only the colour weights are fitted
(fit.py).
"""

import numpy as np
from scipy.optimize import nnls

from . import teacher

H = 40
ON, OFF = 20.0, -20.0
LN10_20 = np.log(10.0) / 20.0
TOP_DB = 30.0
KNEE_START_DB = teacher.THRESHOLD_DB - teacher.KNEE_DB / 2

# fast layout
FAST_LEVELS = 15
FAST_CAP = 0.2
COMPARATOR = 100.0
# slow layout
SEG_LEVELS_DB = np.arange(KNEE_START_DB, TOP_DB, 5.0)
KAPPA = 3.0
SEG_HEIGHT = 0.25
HELD_SCALE = 0.1 / 45.0  # held cell per dB of reduction: small enough to stay nearly linear
HELD_MARGIN = 0.05 * HELD_SCALE
HELD_GAIN = 15.0 / HELD_MARGIN
# both
SUSTAIN_SCALE = 0.3
PASS_SCALE = 0.003
GAIN_BIAS = -6.0
COLOUR_SLOPE = 0.25  # per dB
COLOUR_SCALE = 2.5
COLOUR_CENTRES = {3: (6.0, 14.0, 22.0), 2: (8.0, 18.0)}

_GATE = {"i": 0, "f": 1, "g": 2, "o": 3}


def logit(p):
    return float(np.log(p) - np.log1p(-p))


def _sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def is_fast(ratio):
    return teacher.attack_ms(ratio) < 0.1


class Layout:
    """Unit indices of one setting's network."""

    def __init__(self, ratio, decay):
        self.fast = is_fast(ratio)
        self.auto = teacher.release_ms(decay) is None
        n = 0

        def take(count):
            nonlocal n
            units = list(range(n, n + count))
            n += count
            return units
        if self.fast:
            self.pairs = [tuple(take(2)) for _ in range(FAST_LEVELS)]
            self.seg = []
            self.held = self.smooth = None
        else:
            self.pairs = []
            self.seg = [tuple(take(2)) for _ in SEG_LEVELS_DB]
            self.held, = take(1)
            self.smooth, = take(1)
        self.sustain = take(1)[0] if self.auto else None
        self.passes = take(2)
        self.gains = take(2)
        count = min(3, (H - n) // 2)
        self.colour = [tuple(take(2)) for _ in range(count)]
        self.colour_centres = COLOUR_CENTRES[count]
        # a unit linear in v beside the middle pair: the colour's share that grows with v
        self.colour_linear = take(1)[0] if n < H and count == 3 else None
        assert n <= H


def fast_levels_db():
    """Amplitudes m_j where the level pairs start, and the ratio r that each one spans."""
    step = (TOP_DB - KNEE_START_DB) / FAST_LEVELS
    return 10.0 ** ((KNEE_START_DB + step * np.arange(FAST_LEVELS)) / 20.0), 10.0 ** (step / 20.0)


def segment_response(a):
    """S_j(|x|) of the segment pairs for amplitudes a (array), shape (len(a), levels)."""
    m = 10.0 ** (SEG_LEVELS_DB / 20.0)
    a = np.asarray(a, dtype=np.float64)[:, None]
    on = _sigmoid(ON)
    return on * (np.tanh(SEG_HEIGHT * _sigmoid(KAPPA * (a / m - 1)))
                 + np.tanh(SEG_HEIGHT * _sigmoid(KAPPA * (-a / m - 1))))


def forget_bias(seconds, fs):
    return logit(np.exp(-1.0 / (seconds * fs)))


def _settled_teacher(ratio, decay, levels_db, fs):
    """Mean reduction (dB) of the teacher over the last 20 ms of 1.5 s 1 kHz tones."""
    t = np.arange(int(1.5 * fs)) / fs
    tone = np.sin(2 * np.pi * 1000.0 * t)
    red = []
    for lv in levels_db:
        _, r = teacher.process((10 ** (lv / 20) * tone).astype(np.float32), ratio, decay, fs,
                               return_reduction=True)
        red.append(float(np.mean(r[-int(0.02 * fs):])))
    return np.array(red)


def _fit_levels_db():
    return np.concatenate([np.arange(-70.0, KNEE_START_DB, 4.0), np.arange(KNEE_START_DB, TOP_DB + 3.01, 0.75)])


def _settled_release_forget(red_db, decay, fs):
    """Forget coefficient of the release that holds at a settled reduction."""
    rel = teacher.release_ms(decay)
    if rel is not None:
        return np.full(len(red_db), np.exp(-1.0 / (rel * 1e-3 * fs)))
    s = np.tanh(red_db / teacher.AUTO_SUSTAIN_DB)
    ms = teacher.AUTO_FAST_MS * (teacher.AUTO_SLOW_MS / teacher.AUTO_FAST_MS) ** s
    return np.exp(-1.0 / (ms * 1e-3 * fs))


def _fast_pair_response(levels_db, forget, rate, fs):
    """Settled mean P_j of every level pair on 1 kHz tones (levels x pairs), a numpy run of the
    pair equations with the release held at forget (one per tone)."""
    m, r = fast_levels_db()
    w = (r - 1.0) / FAST_CAP
    n = int(0.12 * fs)
    t = np.arange(n) / fs
    amp = 10 ** (np.asarray(levels_db) / 20)
    cp = np.zeros((len(amp), FAST_LEVELS))
    cn = np.zeros_like(cp)
    acc = np.zeros_like(cp)
    tail = int(0.02 * fs)
    fg = forget[:, None]
    for k in range(n):
        x = (amp * np.sin(2 * np.pi * 1000.0 * t[k]))[:, None]
        p = np.tanh(cp) + np.tanh(cn)
        g = np.tanh(rate * (FAST_CAP - p))
        ip = _sigmoid(COMPARATOR * (x / m - 1 - w * p))
        i_n = _sigmoid(COMPARATOR * (-x / m - 1 - w * p))
        cp = fg * cp + ip * g
        cn = fg * cn + i_n * g
        if k >= n - tail:
            acc += np.tanh(cp) + np.tanh(cn)
    return acc / tail


def fast_weights(ratio, decay, fs=teacher.SAMPLE_RATE):
    """dB per unit of P_j, fitted (NNLS) so E matches the teacher's settled reduction."""
    levels = _fit_levels_db()
    target = _settled_teacher(ratio, decay, levels, fs)
    rate = 1.0 - np.exp(-1.0 / (teacher.attack_ms(ratio) * 1e-3 * fs))
    feats = _fast_pair_response(levels, _settled_release_forget(target, decay, fs), rate, fs)
    v, _ = nnls(feats, target)
    return v


def segment_weights(ratio, decay, fs=teacher.SAMPLE_RATE):
    """dB per unit of S_j - rest, fitted (NNLS) so that the settled reading of the smoother
    is the teacher's settled reduction; returns the weights and the rest reading."""
    levels = _fit_levels_db()
    target = _settled_teacher(ratio, decay, levels, fs)
    # held peak X decays by the release between the half-cycle peaks; the smoother and its
    # hidden value each pass it through one more tanh
    forget = _settled_release_forget(target, decay, fs)
    half = int(round(fs / 2000.0))
    ripple = np.array([np.mean(f ** np.arange(half)) for f in forget])
    reading = np.arctanh(np.arctanh(np.minimum(HELD_SCALE * target, 0.5))) / ripple / HELD_SCALE
    rest = segment_response(np.zeros(1))[0]
    feats = segment_response(10.0 ** (levels / 20.0)) - rest
    w, _ = nnls(feats, reading)
    return w, float(rest @ w)


def build(ratio, decay, fs=teacher.SAMPLE_RATE):
    """Returns the four LSTM arrays (PyTorch layout) and the constructed part of the dense
    layer; the colour units' dense weights stay zero until fit.py fits them."""
    lay = Layout(ratio, decay)
    w_ih = np.zeros((4 * H, 1))
    w_hh = np.zeros((4 * H, H))
    b = np.zeros(4 * H)
    dense = np.zeros((1, H))

    def gate(unit, name, bias, wx=0.0, rec=None):
        r = _GATE[name] * H + unit
        b[r] = bias
        w_ih[r, 0] = wx
        for u, w in (rec or {}).items():
            w_hh[r, u] += w

    def plain(unit):
        """A unit whose cell is its candidate: input open, forget shut."""
        gate(unit, "i", ON)
        gate(unit, "f", OFF)

    release = teacher.release_ms(decay)
    fast_release = release if release is not None else teacher.AUTO_FAST_MS
    f_bias = forget_bias(fast_release * 1e-3, fs)
    f_rec = {}
    if lay.auto:
        # the sustain unit's hidden value is tanh(SUSTAIN_SCALE s): exact at s = 0 and 1
        f_rec = {lay.sustain: np.log(teacher.AUTO_SLOW_MS / teacher.AUTO_FAST_MS) / np.tanh(SUSTAIN_SCALE)}
    a_att = np.exp(-1.0 / (teacher.attack_ms(ratio) * 1e-3 * fs))

    if lay.fast:
        m, r = fast_levels_db()
        w_cmp = (r - 1.0) / FAST_CAP
        rate = 1.0 - a_att
        v = fast_weights(ratio, decay, fs)
        for j, pair in enumerate(lay.pairs):
            both = {u: 1.0 for u in pair}
            for unit, sign in zip(pair, (1.0, -1.0)):
                gate(unit, "i", -COMPARATOR, sign * COMPARATOR / m[j],
                     rec={u: -COMPARATOR * w_cmp for u in pair})
                gate(unit, "f", f_bias, rec=f_rec)
                gate(unit, "g", rate * FAST_CAP, rec={u: -rate * c for u, c in both.items()})
                gate(unit, "o", ON)
        reading = {u: v[j] for j, pair in enumerate(lay.pairs) for u in pair}  # dB per hidden unit
        reading_bias = 0.0
        sustain_source = reading
    else:
        m = 10.0 ** (SEG_LEVELS_DB / 20.0)
        w_seg, rest_db = segment_weights(ratio, decay, fs)
        for j, pair in enumerate(lay.seg):
            for unit, sign in zip(pair, (1.0, -1.0)):
                gate(unit, "i", -KAPPA, sign * KAPPA / m[j])
                gate(unit, "f", OFF)
                gate(unit, "g", float(np.arctanh(SEG_HEIGHT)))
                gate(unit, "o", ON)
        # X = HELD_SCALE (sum w_j S_j - rest): the gain computer's reduction of |x_(t-1)|
        x_rec = {u: HELD_SCALE * w_seg[j] for j, pair in enumerate(lay.seg) for u in pair}
        x_bias = -HELD_SCALE * rest_db
        hd = lay.held
        gate(hd, "i", HELD_GAIN * (x_bias - HELD_MARGIN),
             rec={**{u: HELD_GAIN * w for u, w in x_rec.items()}, hd: -HELD_GAIN})
        gate(hd, "g", x_bias, rec={**x_rec, hd: -1.0})
        gate(hd, "f", f_bias, rec=f_rec)
        gate(hd, "o", ON)
        sm = lay.smooth
        gate(sm, "f", logit(a_att))
        gate(sm, "i", logit(1.0 - a_att))
        gate(sm, "g", 0.0, rec={hd: 1.0})
        gate(sm, "o", ON)
        # the smoother's next value, a_A s + (1 - a_A) X, from this step's states: the gain
        # then reads the held reduction one step sooner than through the smoother's own cell
        reading = {sm: a_att / HELD_SCALE, hd: (1.0 - a_att) / HELD_SCALE}
        reading_bias = 0.0
        sustain_source = {hd: 1.0 / HELD_SCALE}

    if lay.auto:
        a_sus = np.exp(-1.0 / (teacher.AUTO_SUSTAIN_MS * 1e-3 * fs))
        su = lay.sustain
        gate(su, "f", logit(a_sus))
        gate(su, "i", logit(SUSTAIN_SCALE * (1.0 - a_sus)))
        gate(su, "g", 0.0, rec={u: w / teacher.AUTO_SUSTAIN_DB for u, w in sustain_source.items()})
        gate(su, "o", ON)

    # y = x + W h: the pass pair gives -x and the gain pair +10^(-E/20) x, each pair with the
    # weights of scales a, 2a that cancel the cubic term of tanh(tanh(a x))
    pair_weights = np.array([4.0 / 3.0, -1.0 / 6.0]) / PASS_SCALE
    on = _sigmoid(ON)
    for unit, scale, w in zip(lay.passes, (1.0, 2.0), pair_weights):
        plain(unit)
        gate(unit, "g", 0.0, PASS_SCALE * scale)
        gate(unit, "o", ON)
        dense[0, unit] = -w / (on * on)
    open_gain = _sigmoid(GAIN_BIAS)
    for unit, scale, w in zip(lay.gains, (1.0, 2.0), pair_weights):
        plain(unit)
        gate(unit, "g", 0.0, PASS_SCALE * scale)
        gate(unit, "o", GAIN_BIAS - LN10_20 * reading_bias,
             rec={u: -LN10_20 * c for u, c in reading.items()})
        dense[0, unit] = w / (on * open_gain)
    # colour: reads the gained signal of the previous step, v = h_gain / (open_gain a)
    v_unit = lay.gains[0]
    v_scale = 1.0 / (open_gain * PASS_SCALE * on)
    if lay.colour_linear is not None:
        plain(lay.colour_linear)
        gate(lay.colour_linear, "g", 0.0, rec={v_unit: PASS_SCALE * v_scale})
        gate(lay.colour_linear, "o", -COLOUR_SLOPE * lay.colour_centres[1],
             rec={u: COLOUR_SLOPE * c for u, c in reading.items()})
    for pair, centre in zip(lay.colour, lay.colour_centres):
        for unit, scale in zip(pair, (COLOUR_SCALE, 2 * COLOUR_SCALE)):
            plain(unit)
            gate(unit, "g", 0.0, rec={v_unit: scale * v_scale})
            gate(unit, "o", -COLOUR_SLOPE * centre,
                 rec={u: COLOUR_SLOPE * c for u, c in reading.items()})

    return {"rec.weight_ih_l0": w_ih, "rec.weight_hh_l0": w_hh,
            "rec.bias_ih_l0": b, "rec.bias_hh_l0": np.zeros(4 * H),
            "lin.weight": dense, "lin.bias": np.zeros(1)}
