"""What the tools share: the burst readings behind every attack and release figure, and the
float32 JSON the plug-in loads."""

import json
import unittest

import numpy as np

from tools.shared import bursts, floatjson

RATE = 48000


def trace(attack_ms, release_ms, depth_db, times=bursts.BURST_T):
    """A gain trace that falls and recovers exponentially with the given time constants."""
    t = np.arange(int(times[2] * RATE)) / RATE
    g = np.zeros_like(t)
    on = (t >= times[0]) & (t < times[1])
    g[on] = -depth_db * (1 - np.exp(-(t[on] - times[0]) / (attack_ms * 1e-3)))
    held = -depth_db * (1 - np.exp(-(times[1] - times[0]) / (attack_ms * 1e-3)))
    off = t >= times[1]
    g[off] = held * np.exp(-(t[off] - times[1]) / (release_ms * 1e-3))
    return g


class BurstReadings(unittest.TestCase):
    def test_times_of_exponential_traces(self):
        # 63 % of an exponential change takes its time constant
        for attack, release, depth in ((1.0, 50.0, 15.0), (10.0, 200.0, 6.0), (100.0, 150.0, 20.0)):
            with self.subTest(attack=attack, release=release):
                at, rt, d = bursts.times_ms(trace(attack, release, depth), RATE)
                self.assertAlmostEqual(at, attack * -np.log(0.37), delta=1e3 / RATE)
                self.assertAlmostEqual(rt, release * -np.log(0.37), delta=1e3 / RATE)
                self.assertAlmostEqual(d, depth, delta=0.01)

    def test_short_burst_reads_its_second_half(self):
        times = (0.3, 0.32, 4.0)
        _, rt, _ = bursts.times_ms(trace(0.1, 80.0, 10.0, times), RATE, times)
        self.assertAlmostEqual(rt, 80.0 * -np.log(0.37), delta=1e3 / RATE)

    def test_gain_trace_of_a_scaled_tone(self):
        t = np.arange(RATE // 10) / RATE
        x = np.sin(2 * np.pi * bursts.TONE_HZ * t)
        g = bursts.gain_trace_db(x, 0.5 * x, RATE)
        np.testing.assert_allclose(g[RATE // 100:], 20 * np.log10(0.5), atol=1e-9)


class FloatJson(unittest.TestCase):
    def test_numbers_read_back_as_the_same_float32(self):
        rng = np.random.default_rng(3)
        values = np.concatenate([rng.standard_normal(2000) * 10.0 ** rng.integers(-12, 6, 2000),
                                 [0.0, -0.0, 1.0, -1.0, 1e-5, 3.4e38, 1.4e-45]]).astype(np.float32)
        back = np.array(json.loads(floatjson.array_text(values)), dtype=np.float32)
        np.testing.assert_array_equal(back, values)
        for v in values:
            digits = floatjson.number(v).split("e")[0].replace("-", "").replace(".", "").strip("0")
            self.assertLessEqual(len(digits), 9, floatjson.number(v))

    def test_refuses_what_the_loader_cannot_read(self):
        for v in (np.nan, np.inf, -np.inf):
            with self.subTest(value=v), self.assertRaises(ValueError):
                floatjson.array_text([1.0, v])
        arrays = floatjson.shapes(1, 40)
        good = {k: np.zeros(s, np.float32) for k, s in arrays.items()}
        json.loads(floatjson.document_text(good))
        bad = dict(good, **{"lin.weight": np.zeros((1, 39), np.float32)})
        with self.assertRaises(ValueError):
            floatjson.document_text(bad)

    def test_document_layout(self):
        arrays = {k: np.full(s, 0.5, np.float32) for k, s in floatjson.shapes(2, 3).items()}
        doc = json.loads(floatjson.document_text(arrays, inputs=2, hidden=3))
        self.assertEqual(doc["model_data"], {"model": "SimpleRNN", "input_size": 2, "skip": 1, "output_size": 1,
                                             "unit_type": "LSTM", "num_layers": 1, "hidden_size": 3,
                                             "bias_fl": True})
        self.assertEqual(list(doc["state_dict"]), list(floatjson.KEYS))
        self.assertEqual(np.array(doc["state_dict"]["rec.weight_ih_l0"]).shape, (12, 2))


if __name__ == "__main__":
    unittest.main()
