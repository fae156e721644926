"""Command line: /usr/bin/python3 -m tools.measure [options] (run from the repository root).

Drives the built build/bin/obrantcomp-render (the plug-in chain as a host runs it) with tone
bursts, level staircases and impulses, and build/bin/obrantcomp-bench for the CPU figures; writes
the tables to docs/manual/figures.md and the plots to docs/manual/, and prints the tables.
"""

import argparse
import sys
from pathlib import Path

from ..shared.cli import REPO, add_jobs, replace_blocks
from . import measure


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tools.measure",
                                 description=__doc__.split("\n\n")[1].replace("\n", " "))
    ap.add_argument("--build", type=Path, default=REPO / "build", metavar="DIR",
                    help="build folder with bin/obrantcomp-render and bin/obrantcomp-bench (default: build)")
    ap.add_argument("--out", type=Path, default=REPO / "docs" / "manual", metavar="DIR",
                    help="where figures.md and the plots go (default: docs/manual)")
    add_jobs(ap, "renders")
    ap.add_argument("--no-bench", action="store_true",
                    help="skip the benchmarks (the CPU table is left out)")
    ap.add_argument("--bench-only", action="store_true",
                    help="run only the benchmarks and replace only the CPU table")
    ap.add_argument("--update-readme", action="store_true",
                    help="also replace the measured blocks in README.md")
    args = ap.parse_args(argv)

    tools = measure.Tools(args.build / "bin" / "obrantcomp-render", args.build / "bin" / "obrantcomp-bench",
                          args.jobs)
    for exe in (tools.render, tools.bench):
        if not exe.exists():
            sys.exit(f"tools.measure: {exe} is missing; build first (bash scripts/build)")

    if args.bench_only:
        blocks = {"cpu": measure.cpu_table(tools)}
        figures = args.out / "figures.md"
        figures.write_text(measure.replace_section(figures.read_text(), "CPU", blocks["cpu"]))
        print(blocks["cpu"])
    else:
        blocks = measure.run_all(tools, args.out, bench=not args.no_bench, log=lambda m: print(m, file=sys.stderr))
        text = measure.figures_markdown(blocks)
        args.out.mkdir(parents=True, exist_ok=True)
        (args.out / "figures.md").write_text(text)
        print(text)
    if args.update_readme:
        readme = REPO / "README.md"
        readme.write_text(replace_blocks(readme.read_text(), blocks))
        print(f"updated {readme}", file=sys.stderr)


if __name__ == "__main__":
    sys.exit(main())
