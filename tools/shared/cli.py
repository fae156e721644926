"""Command-line conventions of every tool."""

import argparse
import os
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEFAULT_JOBS = os.cpu_count() or 1


def positive_int(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is not a positive number")
    return value


def add_jobs(parser, what):
    """--jobs N: `what` (plural) that run side by side; every tool uses all cores by default."""
    parser.add_argument("--jobs", "-j", type=positive_int, default=DEFAULT_JOBS, metavar="N",
                        help=f"{what} run side by side (default: {DEFAULT_JOBS}, the cores of this machine)")


def replace_blocks(text, blocks):
    """Replaces the text between <!-- measured: NAME --> and <!-- /measured --> for each block
    that `blocks` names; other blocks stay as they are."""
    import re

    def sub(m):
        name = m.group(1)
        if name not in blocks:
            return m.group(0)
        return f"<!-- measured: {name} -->\n{blocks[name]}\n<!-- /measured -->"
    return re.sub(r"<!-- measured: ([\w-]+) -->\n.*?<!-- /measured -->", sub, text, flags=re.S)
