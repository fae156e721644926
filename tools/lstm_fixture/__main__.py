"""Command line: /usr/bin/python3 -m tools.lstm_fixture [--out DIR] (run from the repository root).

Writes the LSTM reference fixtures that the C++ inference tests compare against (PyTorch in
double precision); run it after changing the fixture networks and commit the result.
"""

import argparse
import sys
from pathlib import Path

from ..shared.cli import REPO


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m tools.lstm_fixture",
                                description=__doc__.split("\n\n")[1].replace("\n", " "))
    p.add_argument("--out", type=Path, default=REPO / "tests" / "fixtures", metavar="DIR",
                   help="folder the four fixture files are written to (default: tests/fixtures)")
    a = p.parse_args(argv)
    from . import fixture  # PyTorch loads only once there is work to do
    for path in fixture.write_all(a.out):
        print(f"wrote {path}")


if __name__ == "__main__":
    sys.exit(main())
