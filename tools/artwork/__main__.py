"""Command line: /usr/bin/python3 -m tools.artwork COMMAND [options] (run from the repository root).

Renders, checks and compares the images the editor embeds, as resources/images/catalogue.json
lists them.
"""
import argparse
import sys

from . import catalogue
from ..shared.cli import add_jobs


def add_images(p, what):
    p.add_argument("--images", default=catalogue.IMAGES, metavar="DIR",
                   help=f"{what} (default resources/images)")


def add_only(p):
    p.add_argument("--only", nargs="+", metavar="NAME", default=[],
                   help="only these images, by catalogue id (driveKnob) or resource name "
                        "(temp_binary_data_186); default all")


def chosen(args):
    strips = catalogue.select(args.only) if args.only else catalogue.load()
    limit = getattr(args, "max_pixels", None)
    return [s for s in strips if limit is None or s.width * s.height <= limit]


def run_generate(args):
    from . import generate
    generate.generate(chosen(args), args.out, args.jobs)
    return 0


def run_check(args):
    from . import check
    strips = catalogue.load()
    errors, total = check.check(args.images, strips, readme=None if args.no_readme else catalogue.README)
    for e in errors:
        print("FAIL:", e)
    print(f"{len(strips)} images, {total} bytes: {'FAILED' if errors else 'ok'}")
    return 1 if errors else 0


def run_compare(args):
    from . import compare
    strips = chosen(args)
    if not strips:
        print("no image chosen", file=sys.stderr)
        return 2
    errors = compare.compare(strips, args.images, args.jobs)
    for e in errors:
        print("FAIL:", e)
    print(f"{len(strips)} images regenerated: "
          f"{'FAILED' if errors else 'all within tolerance'}")
    return 1 if errors else 0


def run_preview(args):
    from . import preview
    preview.compose(args.out, args.images, args.scale)
    return 0


def run_table(args):
    table = catalogue.markdown_table()
    if not args.update_readme:
        sys.stdout.write(table)
        return 0
    with open(catalogue.README, encoding="utf-8") as f:
        text = f.read()
    updated = catalogue.readme_with_table(text, table)
    if updated is None:
        print(f"{catalogue.README} has no table markers", file=sys.stderr)
        return 1
    if updated != text:
        with open(catalogue.README, "w", encoding="utf-8") as f:
            f.write(updated)
    return 0


def parser():
    ap = argparse.ArgumentParser(prog="python3 -m tools.artwork", description=__doc__.split("\n\n")[1])
    sub = ap.add_subparsers(dest="command", required=True, metavar="COMMAND")

    p = sub.add_parser("generate", help="render images (all 18 in about 45 s on 5 cores)")
    p.add_argument("--out", default=catalogue.IMAGES, metavar="DIR",
                   help="where the PNG files go (default resources/images, the committed set)")
    add_only(p)
    add_jobs(p, "renders")
    p.set_defaults(run=run_generate)

    p = sub.add_parser("check", help="check a set of images against the catalogue: size, colour type, "
                                     "frames, bar columns, pointer and ring directions, size budget")
    add_images(p, "the images to check")
    p.add_argument("--no-readme", action="store_true",
                   help="do not check that tools/artwork/README.md shows the catalogue's table")
    p.set_defaults(run=run_check)

    p = sub.add_parser("compare", help="regenerate images into a scratch folder and compare them with a "
                                       "set, within the tolerance tools/artwork/compare.py states")
    add_images(p, "the images to compare with")
    add_only(p)
    p.add_argument("--max-pixels", type=int, metavar="N",
                   help="only images of at most N pixels (width x height), the quick ones; default all")
    add_jobs(p, "renders")
    p.set_defaults(run=run_compare)

    p = sub.add_parser("preview", help="compose the face as the editor draws it, into one PNG")
    p.add_argument("out", metavar="OUT.png", help="the composed picture")
    add_images(p, "the images to compose")
    p.add_argument("--scale", type=float, default=1.0, metavar="S",
                   help="size against the 2646 x 850 canvas (default 1)")
    p.set_defaults(run=run_preview)

    p = sub.add_parser("table", help="print the catalogue as the README's markdown table")
    p.add_argument("--update-readme", action="store_true",
                   help="write it into tools/artwork/README.md instead of printing it")
    p.set_defaults(run=run_table)
    return ap


def main(argv):
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except KeyError as e:
        print(f"tools.artwork: {e.args[0]}", file=sys.stderr)
        return 1
    except (ValueError, OSError) as e:
        print(f"tools.artwork: {e}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
