"""Command line: /usr/bin/python3 -m tools.train <command> (run from the repository root).

  fit       [--models DIR] [--settings K,K..] [--jobs N] [--force]
            construct every network, fit its dense layer, export model_KK.json (resumable:
            documents that exist are skipped unless --force)
  evaluate  [--models DIR] [--input WAV] [--json] [--plots DIR]
  fixture   [--models DIR] [--out FILE]   short clip and PyTorch outputs for the C++ tests
"""

import argparse
import os
import sys
from pathlib import Path

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

REPO = Path(__file__).resolve().parents[2]
DEFAULT_MODELS = REPO / "resources" / "models"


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


def cmd_fit(a):
    from multiprocessing import Pool
    from tqdm import tqdm
    from . import data
    for split in ("train", "val", "test"):
        data.load(split)  # generate the cache once, before the workers start
    ks = [int(v) for v in a.settings.split(",")] if a.settings else list(range(36))
    with Pool(a.jobs) as pool:
        for k, path in tqdm(pool.imap_unordered(_fit_one, [(k, a.models, a.force) for k in ks]),
                            total=len(ks), desc="models"):
            tqdm.write(f"model {k:02d}: " + (path or "exists, skipped"))


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m tools.train")
    sub = p.add_subparsers(dest="cmd", required=True)
    f = sub.add_parser("fit")
    f.add_argument("--models", type=Path, default=DEFAULT_MODELS)
    f.add_argument("--settings", default="")
    f.add_argument("--jobs", type=int, default=6)
    f.add_argument("--force", action="store_true")
    e = sub.add_parser("evaluate")
    e.add_argument("--models", type=Path, default=DEFAULT_MODELS)
    e.add_argument("--input", type=Path)
    e.add_argument("--json", action="store_true")
    e.add_argument("--plots", type=Path, default=REPO / "docs" / "models")
    e.add_argument("--jobs", type=int, default=6)
    x = sub.add_parser("fixture")
    x.add_argument("--models", type=Path, default=DEFAULT_MODELS)
    x.add_argument("--out", type=Path, default=REPO / "tests" / "fixtures" / "model_outputs.json")
    a = p.parse_args(argv)
    if a.cmd == "fit":
        cmd_fit(a)
    elif a.cmd == "evaluate":
        from . import evaluate
        evaluate.main(a)
    else:
        from . import fixture
        fixture.main(a)


if __name__ == "__main__":
    sys.exit(main())
