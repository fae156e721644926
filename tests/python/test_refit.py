"""The refit check accepts a refit that differs in the last digits of its dense layer and refuses
one that changes the constructed arrays or the sound."""

import importlib.util
import unittest

import numpy as np

from tools.shared.cli import REPO


@unittest.skipUnless(importlib.util.find_spec("torch"), "needs PyTorch (python3-torch)")
class RefitTolerance(unittest.TestCase):
    def setUp(self):
        from tools.train import export, fixture
        self.committed = export.read(export.model_path(REPO / "resources" / "models", 2, 3))
        self.signals = [fixture.clip()]

    def compare(self, change):
        from tools.train import refit
        refitted = {k: v.copy() for k, v in self.committed.items()}
        change(refitted)
        return refit.compare(2, 3, self.committed, refitted, self.signals)

    def test_cases(self):
        w = self.committed["lin.weight"]
        largest = int(np.argmax(np.abs(w)))

        def scale_dense(factor):
            return lambda a: a["lin.weight"].__imul__(np.float32(factor))

        def nudge(key, index, amount):
            def change(a):
                a[key][index] += np.float32(amount)
            return change

        cases = (("identical", lambda a: None, True),
                 ("last digits of the dense layer", scale_dense(1 + 2e-6), True),
                 ("dense layer 1e-3 off", nudge("lin.weight", (0, largest), 1e-3 * abs(w[0, largest])), False),
                 ("recurrent weight changed", nudge("rec.weight_hh_l0", (0, 0), 1e-6), False),
                 ("bias changed", nudge("lin.bias", 0, 1e-7), False))
        for name, change, ok in cases:
            with self.subTest(name):
                self.assertEqual(self.compare(change)["ok"], ok)


if __name__ == "__main__":
    unittest.main()
