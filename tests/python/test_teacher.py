"""The reference compressor: gain computer, attack and release of its detector, AUTO, colour."""

import unittest

import numpy as np

from tools.train import teacher

FS = teacher.SAMPLE_RATE


def dc(level_db, seconds):
    return np.full(int(seconds * FS), 10 ** (level_db / 20), dtype=np.float32)


def reduction(x, ratio, decay):
    return teacher.process(x, ratio, decay, return_reduction=True)[1]


def fall_time_ms(r, start):
    """Time after `start` for the reduction to fall to 1/e of its level there."""
    held = r[start - 1]
    return 1e3 * np.nonzero(r[start:] <= held / np.e)[0][0] / FS


class GainComputer(unittest.TestCase):
    # (level dBFS, reduction dB): threshold -27 dBFS, 4:1, 12 dB knee from -33 to -21 dBFS
    CASES = ((-60.0, 0.0), (-33.0, 0.0), (-27.0, 0.75 * 6 ** 2 / 24), (-21.0, 0.75 * 6.0),
             (-7.0, 15.0), (0.0, 20.25), (6.0, 24.75))

    def test_static_reduction(self):
        for level, expected in self.CASES:
            with self.subTest(level=level):
                self.assertAlmostEqual(float(teacher.reduction_target_db(level)), expected, places=9)
                # the per-sample loop settles on the same curve
                self.assertAlmostEqual(float(reduction(dc(level, 0.05), 0, 0)[-1]), expected, places=4)

    def test_four_to_one_above_the_knee(self):
        out = [level - float(teacher.reduction_target_db(level)) for level in (-20.0, 0.0)]
        self.assertAlmostEqual((out[1] - out[0]) / 20.0, 1 / 4, places=12)

    def test_knee_is_continuous(self):
        for edge in (-33.0, -21.0):
            with self.subTest(edge=edge):
                below, above = teacher.reduction_target_db([edge - 1e-9, edge + 1e-9])
                self.assertAlmostEqual(float(below), float(above), places=6)


class Detector(unittest.TestCase):
    def test_attack_is_a_one_pole_with_the_panel_time(self):
        # the peak stage jumps at once, so the reduction rises as 15 (1 - aA^(n+1))
        n = np.arange(int(0.3 * FS))
        for ratio, ms in enumerate((0.05, 0.5, 10.0, 50.0, 75.0, 100.0)):
            with self.subTest(attack_ms=ms):
                a = np.exp(-1.0 / (ms * 1e-3 * FS))
                r = reduction(dc(-7.0, 0.3), ratio, 0)
                np.testing.assert_allclose(r, 15.0 * (1 - a ** (n + 1)), rtol=1e-5, atol=1e-5)

    def test_release_follows_the_panel_time(self):
        for decay, ms in enumerate((50.0, 100.0, 200.0, 300.0, 400.0)):
            with self.subTest(release_ms=ms):
                x = np.concatenate([dc(-7.0, 0.2), np.zeros(int(1.5 * FS), np.float32)])
                # the fastest attack adds its own 0.05 ms to the fall
                self.assertAlmostEqual(fall_time_ms(reduction(x, 0, decay), int(0.2 * FS)), ms + 0.05,
                                       delta=2e3 / FS)

    def test_slow_attack_lengthens_the_release(self):
        x = np.concatenate([dc(-7.0, 1.0), np.zeros(int(1.0 * FS), np.float32)])
        self.assertGreater(fall_time_ms(reduction(x, 5, 0), int(1.0 * FS)), 100.0)

    def test_auto_release_slows_with_sustained_reduction(self):
        times = []
        for seconds in (0.02, 0.3, 3.0):
            x = np.concatenate([dc(-7.0, seconds), np.zeros(int(4.0 * FS), np.float32)])
            times.append(fall_time_ms(reduction(x, 0, 5), int(seconds * FS)))
        self.assertEqual(times, sorted(times))
        self.assertGreater(times[0], teacher.AUTO_FAST_MS)
        self.assertLess(times[-1], teacher.AUTO_SLOW_MS)
        self.assertGreater(times[-1], 10 * times[0])


class Output(unittest.TestCase):
    def test_below_the_knee_the_signal_passes_unchanged(self):
        t = np.arange(int(0.2 * FS)) / FS
        x = (10 ** (-40 / 20) * np.sin(2 * np.pi * 1000 * t)).astype(np.float32)
        for ratio, decay in ((0, 0), (3, 2), (5, 5)):
            with self.subTest(ratio=ratio, decay=decay):
                np.testing.assert_array_equal(teacher.process(x, ratio, decay), x)

    def test_reduction_sets_the_gain_and_the_colour_is_odd(self):
        t = np.arange(int(0.5 * FS)) / FS
        x = (10 ** (-7 / 20) * np.sin(2 * np.pi * 1000 * t)).astype(np.float32)
        y, r = teacher.process(x, 2, 2, return_reduction=True)
        np.testing.assert_array_equal(teacher.process(-x, 2, 2), -y)
        tail = slice(-int(0.1 * FS), None)
        gain_db = 10 * np.log10(np.mean(y[tail].astype(np.float64) ** 2) / np.mean(x[tail].astype(np.float64) ** 2))
        # the detector follows the sine's peaks: about 15 dB, and the colour takes a little more
        self.assertAlmostEqual(float(np.mean(r[tail])), 15.0, delta=0.3)
        self.assertLess(gain_db, -float(np.mean(r[tail])))
        self.assertGreater(gain_db, -float(np.mean(r[tail])) - 1.0)


if __name__ == "__main__":
    unittest.main()
