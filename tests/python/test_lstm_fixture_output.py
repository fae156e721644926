"""The fixture writer writes the committed fixtures where --out says. It needs PyTorch (not
installed by setup), so it stands apart from the command-line test, which runs without it."""

import importlib.util
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
FIXTURES = REPO / "tests" / "fixtures"


@unittest.skipUnless(importlib.util.find_spec("torch"), "needs PyTorch (python3-torch)")
class Output(unittest.TestCase):
    def test_out_gets_the_committed_fixtures(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = subprocess.run([sys.executable, "-m", "tools.lstm_fixture", "--out", tmp], cwd=REPO,
                               capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stderr)
            names = sorted(p.name for p in Path(tmp).iterdir())
            self.assertEqual(names, ["lstm1_io.json", "lstm1_model.json", "lstm2_io.json", "lstm2_model.json"])
            for name in names:
                with self.subTest(name=name):
                    self.assertEqual(Path(tmp, name).read_bytes(), (FIXTURES / name).read_bytes())


if __name__ == "__main__":
    unittest.main()
