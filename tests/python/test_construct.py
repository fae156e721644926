"""The constructed networks: their detectors read the reference compressor's gain computer, hold
its attack and release coefficients, and act on the level no later than the structure allows."""

import unittest

import numpy as np

from tools.train import construct, teacher

FS = teacher.SAMPLE_RATE
H = construct.H


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-np.clip(z, -80, 80)))


def gate(arrays, name, unit):
    """Bias of one gate row (PyTorch order i, f, g, o)."""
    row = "ifgo".index(name) * H + unit
    return arrays["rec.bias_ih_l0"][row] + arrays["rec.bias_hh_l0"][row]


def release_ms_of(forget_preactivation, fs=FS):
    return -1e3 / (fs * np.log(sigmoid(forget_preactivation)))


def run_lstm(arrays, x):
    """Cell states, input gates and outputs per step for a batch of signals x (time, batch)."""
    w_ih = arrays["rec.weight_ih_l0"][:, 0]
    w_hh = arrays["rec.weight_hh_l0"].T
    b = arrays["rec.bias_ih_l0"] + arrays["rec.bias_hh_l0"]
    dense = arrays["lin.weight"][0]
    h = np.zeros((x.shape[1], H))
    c = np.zeros_like(h)
    cells, inputs = np.empty(x.shape + (H,)), np.empty(x.shape + (H,))
    y = np.empty(x.shape)
    for t, xt in enumerate(x):
        z = xt[:, None] * w_ih + h @ w_hh + b
        i, f, o = sigmoid(z[:, :H]), sigmoid(z[:, H:2 * H]), sigmoid(z[:, 3 * H:])
        c = f * c + i * np.tanh(z[:, 2 * H:3 * H])
        h = o * np.tanh(c)
        cells[t], inputs[t], y[t] = c, i, h @ dense + xt
    return cells, inputs, y


def silent_forget(arrays, unit):
    """Forget-gate pre-activation of a unit once the network has settled in silence (the held
    unit's also reads the segment units, which rest at their floor)."""
    w_hh = arrays["rec.weight_hh_l0"]
    b = arrays["rec.bias_ih_l0"] + arrays["rec.bias_hh_l0"]
    h = np.zeros(H)
    c = np.zeros(H)
    for _ in range(3):
        z = w_hh @ h + b
        i, f, o = sigmoid(z[:H]), sigmoid(z[H:2 * H]), sigmoid(z[3 * H:])
        c = f * c + i * np.tanh(z[2 * H:3 * H])
        h = o * np.tanh(c)
    return float((w_hh @ h + b)[H + unit])


def release_units(lay):
    return [u for pair in lay.pairs for u in pair] if lay.fast else [lay.held]


class Coefficients(unittest.TestCase):
    def test_every_setting_holds_its_attack_and_release(self):
        for fs in (FS, 48000):
            for k in range(36):
                ratio, decay = divmod(k, 6)
                with self.subTest(fs=fs, ratio=ratio, decay=decay):
                    arrays = construct.build(ratio, decay, fs)
                    lay = construct.Layout(ratio, decay)
                    a_att = np.exp(-1.0 / (teacher.attack_ms(ratio) * 1e-3 * fs))
                    if lay.fast:
                        # the attack is the level pairs' own rate towards their cap
                        for a, b in lay.pairs:
                            rate = -arrays["rec.weight_hh_l0"][2 * H + a, b]
                            self.assertAlmostEqual(rate, 1 - a_att, places=12)
                    else:
                        self.assertAlmostEqual(sigmoid(gate(arrays, "f", lay.smooth)), a_att, places=12)
                        self.assertAlmostEqual(sigmoid(gate(arrays, "i", lay.smooth)), 1 - a_att, places=12)
                    # AUTO starts from its fast release while nothing is sustained
                    release = teacher.release_ms(decay) or teacher.AUTO_FAST_MS
                    for unit in release_units(lay):
                        self.assertAlmostEqual(release_ms_of(silent_forget(arrays, unit), fs), release, places=3)
                    colour = [u for pair in lay.colour for u in pair]
                    np.testing.assert_array_equal(arrays["lin.weight"][0, colour], 0.0)
                    np.testing.assert_array_equal(arrays["lin.bias"], 0.0)

    def test_sustain_slides_auto_release_towards_the_slow_one(self):
        for ratio in (0, 3):
            with self.subTest(ratio=ratio):
                arrays = construct.build(ratio, 5)
                lay = construct.Layout(ratio, 5)
                unit = release_units(lay)[0]
                span = arrays["rec.weight_hh_l0"][H + unit, lay.sustain]
                # the sustain cell settles at SUSTAIN_SCALE times the teacher's sustain level s
                times = [release_ms_of(silent_forget(arrays, unit) + span * np.tanh(construct.SUSTAIN_SCALE * s))
                         for s in np.linspace(0.0, 1.0, 5)]
                self.assertEqual(times, sorted(times))
                self.assertAlmostEqual(times[0], teacher.AUTO_FAST_MS, places=3)
                self.assertAlmostEqual(times[-1] / teacher.AUTO_SLOW_MS, 1.0, delta=0.1)


class Detector(unittest.TestCase):
    LEVELS = np.array([-60.0, -40.0, -27.0, -15.0, 0.0, 12.0, 24.0, 30.0])

    def settled(self, ratio, decay, seconds):
        arrays = construct.build(ratio, decay)
        t = np.arange(int(seconds * FS)) / FS
        x = 10 ** (self.LEVELS / 20)[None, :] * np.sin(2 * np.pi * 1000.0 * t)[:, None]
        _, _, y = run_lstm(arrays, x)
        tail = slice(-int(0.02 * FS), None)
        return 10 * np.log10(np.mean(y[tail] ** 2, axis=0) / np.mean(x[tail] ** 2, axis=0))

    def teacher_gain(self, ratio, decay, seconds):
        """The teacher's gain without its colour: minus its settled reduction."""
        t = np.arange(int(seconds * FS)) / FS
        out = []
        for lv in self.LEVELS:
            x = (10 ** (lv / 20) * np.sin(2 * np.pi * 1000.0 * t)).astype(np.float32)
            _, red = teacher.process(x, ratio, decay, return_reduction=True)
            out.append(-float(np.mean(red[-int(0.02 * FS):])))
        return np.array(out)

    def test_constructed_gain_follows_the_static_curve_up_to_30_dbfs(self):
        # before any fitting: the pass and gain pairs alone, colour still off
        for ratio, decay, seconds in ((0, 0, 0.15), (2, 1, 0.3)):
            with self.subTest(ratio=ratio, decay=decay):
                np.testing.assert_allclose(self.settled(ratio, decay, seconds),
                                           self.teacher_gain(ratio, decay, seconds), atol=1.0)

    def test_fast_gain_moves_one_step_after_the_level(self):
        # a DC step from silence to +6 dBFS: the first output sample passes at unity, the second
        # is already reduced by the attack's first step
        arrays = construct.build(0, 0)
        x = np.full((6, 1), 2.0)
        _, _, y = run_lstm(arrays, x)
        self.assertAlmostEqual(float(y[0, 0] / x[0, 0]), 1.0, places=4)
        _, red = teacher.process(x[:, 0].astype(np.float32), 0, 0, return_reduction=True)
        self.assertAlmostEqual(float(20 * np.log10(y[1, 0] / x[1, 0])), -float(red[0]), delta=0.6)
        self.assertLess(float(y[2, 0] / x[2, 0]), float(y[1, 0] / x[1, 0]))

    def test_in_silence_input_gates_stay_shut_and_the_held_reduction_releases(self):
        for ratio, decay in ((0, 0), (3, 2)):
            with self.subTest(ratio=ratio, decay=decay):
                arrays = construct.build(ratio, decay)
                lay = construct.Layout(ratio, decay)
                hold, fall = int(0.05 * FS), int(0.03 * FS)
                x = np.zeros((hold + fall, 1))
                x[:hold, 0] = 0.5 * np.sin(2 * np.pi * 1000.0 * np.arange(hold) / FS)
                cells, inputs, _ = run_lstm(arrays, x)
                units = release_units(lay)
                self.assertLess(float(inputs[hold + 8:, :, units].max()), 1e-6)
                released = cells[hold + 8:, 0, units]
                a_rel = np.exp(-1.0 / (teacher.release_ms(decay) * 1e-3 * FS))
                live = released[0] > 1e-3
                np.testing.assert_allclose(released[1:, live] / released[:-1, live], a_rel, atol=1e-6)


if __name__ == "__main__":
    unittest.main()
