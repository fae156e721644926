"""Command line: /usr/bin/python3 -m tools.peerbench [options] (run from the repository root;
bash scripts/bench-peers installs what it needs first).

Builds the small lilv host peerbench.c into build/peerbench/ and times ObrantComp's LV2 and three
DSP compressors, one after another in each round so a busy machine slows all alike, on one core:
stereo uniform noise at -15 dBFS RMS, 48 kHz, 512-sample blocks, the peers at a -27 dB threshold
and 4:1 (ObrantComp at its defaults). Prints the medians as a table; --update-readme puts it in
README.md.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

from ..shared.cli import REPO, positive_int, replace_blocks

OBRANT = "https://vantorel.example/plugins/ObrantComp"
# (label, URI, control settings that make each compress at -27 dB, 4:1)
PLUGINS = [
    ("ObrantComp (LV2, defaults)", OBRANT, []),
    ("ObrantComp (LV2, ultra)", OBRANT, ["ultraButton=1"]),
    ("LSP Compressor Stereo", "http://lsp-plug.in/plugins/lv2/compressor_stereo", ["al=0.04467", "cr=4"]),
    ("x42 darc (stereo)", "http://gareus.org/oss/lv2/darc#stereo", ["threshold=-27", "Ratio=0.75"]),
    ("Ardour a-comp (stereo)", "urn:ardour:a-comp#stereo", ["thr=-27", "rat=4"]),
]


def build_host(build):
    out = build / "peerbench" / "peerbench"
    source = REPO / "tools" / "peerbench" / "peerbench.c"
    if not out.exists() or out.stat().st_mtime < source.stat().st_mtime:
        out.parent.mkdir(parents=True, exist_ok=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "lilv-0"], check=True,
                               capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", "-o", str(out), str(source), *flags, "-lm"], check=True)
    return out


def run(host, uri, settings, seconds, env):
    command = [str(host), "--seconds", str(seconds)]
    for s in settings:
        command += ["--set", s]
    if shutil.which("taskset"):
        command = ["taskset", "-c", str(os.sched_getaffinity(0).pop()), *command]
    out = subprocess.run(command + [uri], check=True, capture_output=True, text=True, env=env).stdout
    return json.loads(out.strip().splitlines()[-1])


def table(results):
    lsp = statistics.median(results["LSP Compressor Stereo"])
    lines = ["| plug-in | CPU per second of stereo audio (median, range) | ÷ LSP Compressor |", "|---|---|---|"]
    for label, _, _ in PLUGINS:
        values = results[label]
        m = statistics.median(values)
        lines.append(f"| {label} | {m:.3f} % ({min(values):.3f}–{max(values):.3f}) | {m / lsp:.2f} |")
    return "\n".join(lines)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="python3 -m tools.peerbench",
                                 description=__doc__.split("\n\n")[1].replace("\n", " "))
    ap.add_argument("--build", default=REPO / "build", help="build folder with the LV2 (default: build)")
    ap.add_argument("--seconds", type=float, default=20.0, help="seconds of audio per run (default: 20)")
    ap.add_argument("--rounds", type=positive_int, default=3, help="rounds over all plug-ins (default: 3)")
    ap.add_argument("--update-readme", action="store_true", help="replace the measured peers block in README.md")
    args = ap.parse_args(argv)

    from pathlib import Path
    build = Path(args.build)
    host = build_host(build)
    env = dict(os.environ, LV2_PATH=f"{build / 'ObrantComp_artefacts/Release/LV2'}:/usr/lib/lv2")
    results = {label: [] for label, _, _ in PLUGINS}
    for r in range(args.rounds):
        for label, uri, settings in PLUGINS:
            figure = run(host, uri, settings, args.seconds, env)
            results[label].append(figure["cpu_percent"])
            print(f"round {r + 1}: {label}: {figure['cpu_percent']:.3f} %", file=sys.stderr)

    text = table(results)
    print(text)
    if args.update_readme:
        readme = REPO / "README.md"
        readme.write_text(replace_blocks(readme.read_text(), {"peers": text}))


if __name__ == "__main__":
    main()
