"""The constructed networks: their detector reads the reference compressor's gain computer and
holds its attack and release coefficients."""

import unittest

import numpy as np

from tools.train import construct, teacher

FS = teacher.SAMPLE_RATE
H = construct.H


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def gate(arrays, name, unit):
    """Bias of one gate row (PyTorch order i, f, g, o)."""
    row = "ifgo".index(name) * H + unit
    return arrays["rec.bias_ih_l0"][row] + arrays["rec.bias_hh_l0"][row]


def release_ms_of(forget_preactivation, fs=FS):
    return -1e3 / (fs * np.log(sigmoid(forget_preactivation)))


def run_lstm(arrays, x):
    """Cell states and input gates per step for a batch of signals x (time, batch)."""
    w_ih = arrays["rec.weight_ih_l0"][:, 0]
    w_hh = arrays["rec.weight_hh_l0"].T
    b = arrays["rec.bias_ih_l0"] + arrays["rec.bias_hh_l0"]
    h = np.zeros((x.shape[1], H))
    c = np.zeros_like(h)
    cells, inputs = np.empty(x.shape + (H,)), np.empty(x.shape + (H,))
    for t, xt in enumerate(x):
        z = xt[:, None] * w_ih + h @ w_hh + b
        i, f, o = sigmoid(z[:, :H]), sigmoid(z[:, H:2 * H]), sigmoid(z[:, 3 * H:])
        c = f * c + i * np.tanh(z[:, 2 * H:3 * H])
        h = o * np.tanh(c)
        cells[t], inputs[t] = c, i
    return cells, inputs


class Coefficients(unittest.TestCase):
    def test_every_setting_holds_its_attack_and_release(self):
        for fs in (FS, 48000):
            for k in range(36):
                ratio, decay = divmod(k, 6)
                with self.subTest(fs=fs, ratio=ratio, decay=decay):
                    arrays = construct.build(ratio, decay, fs)
                    a_att = np.exp(-1.0 / (teacher.attack_ms(ratio) * 1e-3 * fs))
                    self.assertAlmostEqual(sigmoid(gate(arrays, "f", construct.SMOOTH)), a_att, places=12)
                    self.assertAlmostEqual(sigmoid(gate(arrays, "i", construct.SMOOTH)), 1 - a_att, places=12)
                    # AUTO starts from its fast release while nothing is sustained
                    release = teacher.release_ms(decay) or teacher.AUTO_FAST_MS
                    for unit in construct.PEAK:
                        self.assertAlmostEqual(release_ms_of(gate(arrays, "f", unit), fs), release, places=6)
                    np.testing.assert_array_equal(arrays["lin.weight"], 0.0)
                    np.testing.assert_array_equal(arrays["lin.bias"], 0.0)

    def test_sustain_slides_auto_release_towards_the_slow_one(self):
        arrays = construct.build(0, 5)
        peak = construct.PEAK[0]
        span = arrays["rec.weight_hh_l0"][H + peak, construct.SUSTAIN]
        # the sustain cell settles at SUSTAIN_SCALE times the teacher's sustain level s
        times = [release_ms_of(gate(arrays, "f", peak) + span * np.tanh(construct.SUSTAIN_SCALE * s))
                 for s in np.linspace(0.0, 1.0, 5)]
        self.assertEqual(times, sorted(times))
        self.assertAlmostEqual(times[0], teacher.AUTO_FAST_MS, places=6)
        self.assertAlmostEqual(times[-1] / teacher.AUTO_SLOW_MS, 1.0, delta=0.1)


class Detector(unittest.TestCase):
    LEVELS = np.array([-60.0, -40.0, -30.0, -27.0, -21.0, -15.0, -7.0, 0.0, 6.0])

    def test_segment_fit_follows_the_gain_computer(self):
        w, floor = construct.segment_weights()
        levels = np.linspace(-60.0, 6.0, 331)
        reading = construct.segment_response(10 ** (levels / 20)) @ w - floor
        np.testing.assert_allclose(reading, teacher.reduction_target_db(levels), atol=0.5)

    def test_network_holds_the_level_and_releases_at_the_setting(self):
        ratio, decay = 0, 0
        arrays = construct.build(ratio, decay)
        hold, fall = int(0.05 * FS), int(0.05 * FS)
        x = np.zeros((hold + fall, len(self.LEVELS)))
        x[:hold] = 10 ** (self.LEVELS / 20)
        cells, inputs = run_lstm(arrays, x)
        w, _ = construct.segment_weights()
        peaks = np.tanh(cells[:, :, construct.PEAK]) * sigmoid(construct.ON)
        np.testing.assert_allclose(peaks[hold - 1] @ w, teacher.reduction_target_db(self.LEVELS), atol=0.5)
        # the attack smoother holds tanh(E / 62.5) of the same reading
        np.testing.assert_allclose(np.arctanh(cells[hold - 1, :, construct.SMOOTH]) / construct.SMOOTH_SCALE,
                                   peaks[hold - 1] @ w, atol=1e-3)
        # in silence the input gates stay shut and the peak cells fall by the release coefficient
        # (-60 dBFS leaves them too close to zero for a ratio)
        released = cells[hold + 8:, 1:, construct.PEAK]
        self.assertLess(float(inputs[hold + 8:, :, construct.PEAK].max()), 1e-6)
        a_rel = np.exp(-1.0 / (teacher.release_ms(decay) * 1e-3 * FS))
        np.testing.assert_allclose(released[1:] / released[:-1], a_rel, atol=1e-6)


if __name__ == "__main__":
    unittest.main()
