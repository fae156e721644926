"""The fixture writer writes nothing when asked for help or given bad arguments."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
TOOL = ["-m", "tools.lstm_fixture"]


def run(args, cwd):
    return subprocess.run([sys.executable] + TOOL + args, cwd=cwd, capture_output=True, text=True)


class CommandLine(unittest.TestCase):
    def test_help_and_bad_arguments_write_nothing(self):
        with tempfile.TemporaryDirectory() as tmp:
            # a copy of the tools, so a tool that writes beside itself cannot touch the real fixtures
            shutil.copytree(REPO / "tools", Path(tmp, "tools"),
                            ignore=shutil.ignore_patterns("work", "cache", "__pycache__"))
            Path(tmp, "tests", "fixtures").mkdir(parents=True)
            out = Path(tmp, "out")
            for args, status in ((["--help"], 0), (["-h"], 0), (["--bogus"], 2), (["--out"], 2),
                                 (["--help", "--out", str(out)], 0)):
                with self.subTest(args=args):
                    r = run(args, tmp)
                    self.assertEqual(list(Path(tmp, "tests", "fixtures").iterdir()), [])
                    self.assertFalse(out.exists())
                    self.assertEqual(r.returncode, status, r.stderr)
                    self.assertIn("usage:", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
