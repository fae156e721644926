"""The editor's images as resources/images/catalogue.json lists them."""
import json
import os
from typing import NamedTuple

from ..shared.cli import REPO

ROOT = str(REPO)
IMAGES = os.path.join(ROOT, "resources", "images")
CATALOGUE = os.path.join(IMAGES, "catalogue.json")
README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "README.md")

COLOURS = ("RGB", "RGBA", "palette")


class Strip(NamedTuple):
    id: str
    resource: str
    what: str
    colour: str
    width: int
    height: int
    frames: int

    @property
    def file(self):
        return self.resource + ".png"

    @property
    def frame_height(self):
        return self.height // self.frames


def load(path=CATALOGUE):
    with open(path, encoding="utf-8") as f:
        entries = json.load(f)["images"]
    strips = [Strip(**e) for e in entries]
    for s in strips:
        if s.colour not in COLOURS:
            raise ValueError(f"{path}: {s.id} has colour {s.colour!r}, not one of {', '.join(COLOURS)}")
        if s.frames < 1 or s.height % s.frames:
            raise ValueError(f"{path}: {s.id} is {s.height} pixels high, not {s.frames} whole frames")
    for key in ("id", "resource"):
        seen = [getattr(s, key) for s in strips]
        if len(set(seen)) != len(seen):
            raise ValueError(f"{path}: an image {key} appears twice")
    return strips


def by_id(strips=None):
    return {s.id: s for s in (strips or load())}


def select(names, strips=None):
    """The strips named by id or resource name, in catalogue order; unknown names raise."""
    strips = strips or load()
    known = {s.id for s in strips} | {s.resource for s in strips}
    unknown = [n for n in names if n not in known]
    if unknown:
        raise KeyError(f"no image {', '.join(unknown)} in the catalogue")
    return [s for s in strips if s.id in names or s.resource in names]


TABLE_BEGIN = "<!-- catalogue table: /usr/bin/python3 -m tools.artwork table --update-readme -->"
TABLE_END = "<!-- /catalogue table -->"


def markdown_table(strips=None):
    rows = ["| File | C++ name | What | Pixels, frames |", "|---|---|---|---|"]
    for s in strips or load():
        what = s.what if s.colour == "RGBA" else f"{s.what}, {s.colour}"
        size = f"{s.width} × {s.height}"
        if s.frames > 1:
            size += f", {s.frames} × {s.frame_height}"
        rows.append(f"| `{s.file}` | `Artwork::{s.id}` | {what} | {size} |")
    return "\n".join(rows) + "\n"


def readme_with_table(text, table):
    """The README text with the block between the table markers replaced; None without markers."""
    begin, end = text.find(TABLE_BEGIN), text.find(TABLE_END)
    if begin < 0 or end < begin:
        return None
    return text[:begin + len(TABLE_BEGIN)] + "\n" + table + text[end:]
