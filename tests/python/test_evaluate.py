"""The evaluation's references and targets: the teacher one network sample late, onset signals
that show a late gain, the real programme and the target checks."""

import unittest
from unittest import mock

import numpy as np

from tools.shared.cli import REPO
from tools.train import __main__ as train_cli, evaluate, programme, teacher

FS = teacher.SAMPLE_RATE


def late_model(ratio, decay, samples):
    """A stand-in for a network: the teacher with its gain `samples` steps late."""
    return lambda xs: [teacher.process_late(x, ratio, decay, samples) for x in xs]


class LateReference(unittest.TestCase):
    def test_without_delay_it_is_the_teacher(self):
        rng = np.random.default_rng(3)
        x = (rng.standard_normal(int(0.3 * FS)) * np.linspace(0.01, 3.0, int(0.3 * FS))).astype(np.float32)
        for ratio, decay in ((0, 0), (2, 3), (5, 5)):
            with self.subTest(ratio=ratio, decay=decay):
                np.testing.assert_allclose(teacher.process_late(x, ratio, decay, 0),
                                           teacher.process(x, ratio, decay), rtol=1e-6, atol=1e-7)

    def test_a_step_passes_unreduced_for_the_delay_then_takes_the_earlier_reduction(self):
        step = int(0.01 * FS)
        x = np.zeros(step + 20, dtype=np.float32)
        x[step:] = 10 ** (-7 / 20)
        y, red = teacher.process(x, 0, 0, return_reduction=True)
        for samples in (1, 3):
            with self.subTest(samples=samples):
                late = teacher.process_late(x, 0, 0, samples)
                np.testing.assert_array_equal(late[step:step + samples], x[step:step + samples])
                # the colour is odd, so a DC gain check reads it through the same reduction
                v = x[step + samples:] * 10.0 ** (-red[step:len(x) - samples].astype(np.float64) / 20)
                np.testing.assert_allclose(late[step + samples:], teacher.colour(v, red[step:len(x) - samples]),
                                           rtol=1e-6)
        self.assertLess(y[step], 0.8 * x[step])  # the teacher itself reduces the first sample


class OnsetTarget(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.signals = evaluate.onset_signals()

    def errors(self, ratio, decay, samples, names=None):
        sig = {k: v for k, v in self.signals.items() if names is None or k in names}
        peaks, _ = evaluate.measure_onsets(late_model(ratio, decay, samples), ratio, decay, sig)
        return evaluate.onset_errors_db({"onset_peak_db": peaks})

    def test_one_sample_late_meets_the_target_and_three_do_not(self):
        for ratio, decay in ((0, 0), (0, 5)):
            with self.subTest(ratio=ratio, decay=decay):
                self.assertLessEqual(max(self.errors(ratio, decay, 1).values()), evaluate.ONSET_TARGET_DB)
                self.assertGreater(max(self.errors(ratio, decay, 3).values()), evaluate.ONSET_TARGET_DB)

    def test_rising_signals_see_the_late_gain_each_on_its_own(self):
        # a step at the tone's peak or a hit at full amplitude looks the same 1 or 3 samples late;
        # these rise over a few samples as real sounds do, and tell them apart
        names = ["tone_0", "synth_kick"] + (["sf_kick", "sf_snare"] if programme.available() else [])
        errors = self.errors(0, 0, 3, names)
        for name in names:
            with self.subTest(name=name):
                self.assertGreater(errors[name], evaluate.ONSET_TARGET_DB)

    def test_tone_step_at_every_phase(self):
        self.assertEqual([k for k in self.signals if k.startswith("tone")],
                         [f"tone_{d}" for d in evaluate.ONSET_TONE_PHASES_DEG])
        at = int(evaluate.ONSET_AT_S * FS)
        firsts = [abs(float(self.signals[f"tone_{d}"][at])) for d in evaluate.ONSET_TONE_PHASES_DEG]
        np.testing.assert_allclose(firsts, np.abs(np.sin(np.deg2rad(evaluate.ONSET_TONE_PHASES_DEG))),
                                   atol=1e-6)

    @unittest.skipUnless(programme.available(), "needs fluidsynth and fluid-soundfont-gm")
    def test_soundfont_kick_overshoot_late(self):
        # the teacher's gain 1 sample late lets about 2.5 dB of a real kick through at 50 us, 3
        # samples late about 7.5 dB
        sig = {"sf_kick": self.signals["sf_kick"]}
        peaks = {}
        for samples in (1, 3):
            p, _ = evaluate.measure_onsets(late_model(0, 0, samples), 0, 0, sig)
            peaks[samples] = p["model"]["sf_kick"] - p["teacher"]["sf_kick"]
        self.assertGreater(peaks[1], 1.5)
        self.assertLess(peaks[1], 3.5)
        self.assertGreater(peaks[3], 6.0)


@unittest.skipUnless(programme.available(), "needs fluidsynth and fluid-soundfont-gm")
class Programme(unittest.TestCase):
    def test_levels_and_reproducible(self):
        first, again = programme.programmes(2.0), programme.programmes(2.0)
        self.assertEqual(sorted(first), ["drums", "drums_hot", "mix"])
        for name, x in first.items():
            with self.subTest(name=name):
                np.testing.assert_array_equal(x, again[name])
                self.assertEqual(len(x), 2 * FS)
        rms = {k: 10 * np.log10(np.mean(x.astype(np.float64) ** 2)) for k, x in first.items()}
        self.assertAlmostEqual(rms["drums"], -18.0, places=3)
        self.assertAlmostEqual(rms["mix"], -18.0, places=3)
        self.assertAlmostEqual(rms["drums_hot"], -6.0, places=3)
        # drums are drums: peaks far above their RMS
        crest = 20 * np.log10(np.abs(first["drums"]).max()) - rms["drums"]
        self.assertGreater(crest, 12.0)


class Verdict(unittest.TestCase):
    def model(self, **change):
        """A measured model that meets every target, with `change` applied."""
        m = {"ratio": 2, "decay": 3, "esr_percent": 0.2,
             "programme_esr_percent": {"drums": 0.3, "mix": 0.3, "drums_hot": 0.6},
             "attack_ms": {"model": 10.5, "teacher": 10.2}, "release_ms": {"model": 310.0, "teacher": 306.0},
             "static_gain_db": {str(lv): {"model": -3.0, "teacher": -3.2} for lv in evaluate.STATIC_LEVELS},
             "thd_percent": {str(lv): {"model": 1.2, "teacher": 1.0} for lv in evaluate.STATIC_LEVELS},
             "onset_peak_db": {"model": {"tone_0": 1.5, "sf_kick": 3.0}, "teacher": {"tone_0": -2.0, "sf_kick": 0.0},
                               "teacher_late": {"tone_0": 1.0, "sf_kick": 2.5}}}
        for path, value in change.items():
            *keys, last = path.split("__")
            d = m
            for k in keys:
                d = d[k]
            d[last] = value
        return m

    def test_each_target(self):
        cases = (("all met", {}, None),
                 ("release 11 % long", {"release_ms__model": 306.0 * 1.11}, "release"),
                 ("release 9 % long", {"release_ms__model": 306.0 * 1.09}, None),
                 ("slow attack 30 % long", {"attack_ms__model": 10.2 * 1.3}, "attack"),
                 ("static 1.5 dB off at +30", {"static_gain_db__30__model": -1.7}, "static"),
                 ("THD twice at +12", {"thd_percent__12__model": 2.0}, "thd"),
                 ("onset 1.5 dB over the late teacher", {"onset_peak_db__model__sf_kick": 4.0}, "onset"),
                 ("onset at the teacher but far from the late one", {"onset_peak_db__model__tone_0": -2.0}, "onset"),
                 ("held-out ESR", {"esr_percent": 0.6}, "esr"),
                 ("drums at -18 dBFS RMS", {"programme_esr_percent__drums": 0.6}, "programme esr"),
                 ("mix at -18 dBFS RMS", {"programme_esr_percent__mix": 0.51}, "programme esr"),
                 ("hot drums at 0.9 %", {"programme_esr_percent__drums_hot": 0.9}, None),
                 ("hot drums at 1.1 %", {"programme_esr_percent__drums_hot": 1.1}, "programme esr"))
        for name, change, missed in cases:
            with self.subTest(name):
                v = evaluate.verdict(self.model(**change))
                self.assertEqual([k for k, ok in v.items() if not ok], [missed] if missed else [])

    def test_fast_attack_within_a_millisecond(self):
        for model_ms, ok in ((1.2, True), (1.3, False)):
            with self.subTest(model_ms=model_ms):
                m = self.model(ratio=0, attack_ms__model=model_ms, attack_ms__teacher=0.21)
                self.assertEqual(evaluate.verdict(m)["attack"], ok)


class CommandLine(unittest.TestCase):
    def parsed(self, *argv):
        with mock.patch.object(evaluate, "main") as run:
            train_cli.main(["evaluate", *argv])
        return run.call_args.args[0]

    def test_only_a_whole_bank_rewrites_the_committed_plots(self):
        self.assertEqual(self.parsed().plots, REPO / "docs" / "models")
        a = self.parsed("--settings", "0,6")
        self.assertEqual((a.settings, a.plots), ([0, 6], None))
        self.assertEqual(self.parsed("--settings", "0", "--plots", "/tmp/x").plots.as_posix(), "/tmp/x")


if __name__ == "__main__":
    unittest.main()
