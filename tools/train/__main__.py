"""Command line: /usr/bin/python3 -m tools.train <command> (run from the repository root).

Builds, fits, checks and measures the model bank; `<command> --help` shows each command's options.
"""

import argparse
import os
import sys
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

from ..shared.cli import REPO, add_jobs, replace_blocks  # noqa: E402

DEFAULT_MODELS = REPO / "resources" / "models"
README = Path(__file__).resolve().parent / "README.md"


def _fit_one(args):
    k, models, force = args
    from . import export, fit
    ratio, decay = divmod(k, 6)
    path = export.model_path(models, ratio, decay)
    if path.exists() and not force:
        return k, None
    arrays = fit.fit_setting(ratio, decay)
    export.write(path, arrays)
    return k, str(path)


def _load_material():
    from . import data
    for split in ("train", "val", "test"):
        data.load(split)  # generate the cache once, before any workers start


def cmd_fit(a):
    from multiprocessing import Pool
    from tqdm import tqdm
    _load_material()
    with Pool(a.jobs) as pool:
        for k, path in tqdm(pool.imap_unordered(_fit_one, [(k, a.models, a.force) for k in a.settings]),
                            total=len(a.settings), desc="models"):
            tqdm.write(f"model {k:02d}: " + (path or "exists, skipped"))


def cmd_check_refit(a):
    from . import refit
    _load_material()
    reports = refit.check(a.models, a.settings)
    return 0 if all(r["ok"] for r in reports) else 1


def cmd_figures(a):
    from . import figures
    _load_material()
    blocks = figures.tables()
    for name, text in blocks.items():
        print(f"{name}:\n{text}\n")
    if a.update_readme:
        README.write_text(replace_blocks(README.read_text(), blocks))
        print(f"updated {README}", file=sys.stderr)


def settings_list(text):
    try:
        ks = [int(v) for v in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a list of setting numbers")
    if not ks or any(not 0 <= k < 36 for k in ks):
        raise argparse.ArgumentTypeError(f"{text!r}: settings are 0 to 35 (6 x RatioKnob + DecayKnob)")
    return ks


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m tools.train",
                                description=__doc__.split("\n\n")[1].replace("\n", " "))
    sub = p.add_subparsers(dest="cmd", required=True, metavar="command")

    def models_option(parser, what):
        parser.add_argument("--models", type=Path, default=DEFAULT_MODELS, metavar="DIR",
                            help=f"folder of the model documents {what} (default: resources/models)")

    f = sub.add_parser("fit", help="construct every network, fit its dense layer and write model_KK.json",
                       description="Resumable: documents that exist are skipped unless --force.")
    models_option(f, "to write")
    f.add_argument("--settings", type=settings_list, default=list(range(36)), metavar="K,K..",
                   help="settings to fit, k = 6 x RatioKnob + DecayKnob (default: all 36)")
    add_jobs(f, "fits")
    f.add_argument("--force", action="store_true", help="refit documents that already exist")

    c = sub.add_parser("check-refit", help="refit documents from scratch and compare them with the committed ones",
                       description="The constructed LSTM arrays must come out identical, the fitted dense layer and"
                       " the output on the held-out set within the tolerances in tools/train/refit.py."
                       " About a minute per setting; exits with 1 when a document is out of tolerance.")
    models_option(c, "to compare with")
    c.add_argument("--settings", type=settings_list, default=[15], metavar="K,K..",
                   help="settings to refit (default: 15)")

    e = sub.add_parser("evaluate", help="measure every document against the reference compressor",
                       description="Writes the plots and docs/models/README.md when measuring the held-out set.")
    models_option(e, "to measure")
    e.add_argument("--input", type=Path, metavar="WAV",
                   help="measure the error on this audio file (any rate) instead of the held-out set")
    e.add_argument("--json", action="store_true", help="print one JSON object instead of the table")
    e.add_argument("--settings", type=settings_list, default=list(range(36)), metavar="K,K..",
                   help="settings to measure, k = 6 x RatioKnob + DecayKnob (default: all 36)")
    e.add_argument("--plots", type=Path, metavar="DIR",
                   help="where the plots and README.md go (default: docs/models, and only when all 36"
                   " are measured)")
    add_jobs(e, "models measured")

    x = sub.add_parser("fixture", help="short clip and PyTorch outputs of a few documents for the C++ tests")
    models_option(x, "to run")
    x.add_argument("--out", type=Path, default=REPO / "tests" / "fixtures" / "model_outputs.json", metavar="FILE",
                   help="file to write (default: tests/fixtures/model_outputs.json)")

    g = sub.add_parser("figures", help="print the reference compressor's tables quoted in tools/train/README.md")
    g.add_argument("--update-readme", action="store_true",
                   help="also replace those tables in tools/train/README.md")

    a = p.parse_args(argv)
    if a.cmd == "fit":
        return cmd_fit(a)
    if a.cmd == "check-refit":
        return cmd_check_refit(a)
    if a.cmd == "figures":
        return cmd_figures(a)
    if a.cmd == "evaluate":
        from . import evaluate
        if a.plots is None and len(a.settings) == 36:
            a.plots = REPO / "docs" / "models"
        return evaluate.main(a)
    from . import fixture
    return fixture.main(a)


if __name__ == "__main__":
    sys.exit(main())
