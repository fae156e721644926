"""The artwork tool: its catalogue, checker and the tolerance of a regenerated set."""
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image

from tools.artwork import catalogue, check, compare, generate


def write_rgba(path, a):
    Image.fromarray(a.astype(np.uint8), "RGBA").save(path)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="artwork-test-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


class Tolerance(Scratch):
    def test_differences_within_and_beyond_the_tolerance(self):
        # 100 x 20 = 2000 pixels: 0.1 % allows 2 of them to be 1 step off
        base = np.full((20, 100, 4), 128)
        cases = [
            ("identical", [], 0, True),
            ("one pixel, one step", [(3, 4, 0)], 1, True),
            ("two pixels, one step", [(3, 4, 0), (7, 50, 3)], 1, True),
            ("three pixels, one step", [(3, 4, 0), (7, 50, 3), (19, 99, 1)], 1, False),
            ("one pixel, two steps", [(3, 4, 2)], 2, False),
        ]
        write_rgba(self.path("a.png"), base)
        for name, pixels, step, ok in cases:
            with self.subTest(name):
                b = base.copy()
                for y, x, c in pixels:
                    b[y, x, c] += step
                write_rgba(self.path("b.png"), b)
                d = compare.difference(self.path("a.png"), self.path("b.png"))
                self.assertEqual(d, (step if pixels else 0, len(pixels), 2000))
                self.assertEqual(compare.within_tolerance(*d), ok)

    def test_images_of_another_size_do_not_compare(self):
        write_rgba(self.path("a.png"), np.zeros((4, 4, 4)))
        write_rgba(self.path("b.png"), np.zeros((5, 4, 4)))
        self.assertIsNone(compare.difference(self.path("a.png"), self.path("b.png")))

    def test_regenerated_icon_against_committed_altered_and_missing(self):
        icon = catalogue.by_id()["saveIcon"]
        committed = os.path.join(catalogue.IMAGES, icon.file)
        self.assertEqual(compare.compare([icon], catalogue.IMAGES, 1, log=lambda m: None), [])

        a = np.asarray(Image.open(committed).convert("RGBA")).copy()
        a[30, 30, :3] = 255 - a[30, 30, :3]
        write_rgba(self.path(icon.file), a)
        errors = compare.compare([icon], self.dir, 1, log=lambda m: None)
        self.assertEqual(len(errors), 1)
        self.assertIn("1 pixels differ", errors[0])

        os.remove(self.path(icon.file))
        self.assertEqual(compare.compare([icon], self.dir, 1, log=lambda m: None),
                         [f"{icon.file} missing"])


def entry(**change):
    """A catalogue entry: a knob of 4 frames of 10 x 10, changed as given."""
    e = dict(id="knob", resource="temp_binary_data_1", what="a knob", colour="RGBA", width=10, height=40, frames=4)
    e.update(change)
    return e


class Catalogue(Scratch):
    def load(self, *entries):
        with open(self.path("catalogue.json"), "w") as f:
            json.dump({"images": list(entries)}, f)
        return catalogue.load(self.path("catalogue.json"))

    def test_faulty_entries_are_refused(self):
        cases = [
            ("frames that do not divide the height", [entry(frames=3)]),
            ("no frames", [entry(frames=0)]),
            ("an unknown colour", [entry(colour="CMYK")]),
            ("an id twice", [entry(), entry(resource="temp_binary_data_2")]),
            ("a resource twice", [entry(), entry(id="other")]),
        ]
        for name, entries in cases:
            with self.subTest(name), self.assertRaises(ValueError):
                self.load(*entries)

    def test_the_committed_catalogue_has_a_recipe_for_every_image(self):
        strips = catalogue.load()
        self.assertEqual(sorted(s.id for s in strips), sorted(generate.RECIPES))
        self.assertEqual(len(strips), 18)

    def test_selection_by_id_or_resource_keeps_catalogue_order(self):
        chosen = catalogue.select(["nextIcon", "temp_binary_data_188"])
        self.assertEqual([s.id for s in chosen], ["background", "nextIcon"])
        with self.assertRaises(KeyError):
            catalogue.select(["noSuchImage"])

    def test_a_drawing_of_another_size_than_the_catalogue_is_refused(self):
        icon = catalogue.by_id()["saveIcon"]
        with self.assertRaises(ValueError):
            generate.render(icon._replace(width=61))


class Header(Scratch):
    """The C++ header the build writes from the catalogue."""

    def write_header(self, *entries):
        with open(self.path("catalogue.json"), "w") as f:
            json.dump({"images": list(entries)}, f)
        script = os.path.join(catalogue.ROOT, "cmake", "ArtworkCatalogue.cmake")
        run = subprocess.run(["cmake", f"-DCATALOGUE={self.path('catalogue.json')}",
                              f"-DOUT={self.path('ArtworkCatalogue.h')}", "-P", script],
                             capture_output=True, text=True)
        return run.returncode, " ".join(run.stderr.split())

    def test_entries_become_constants(self):
        code, err = self.write_header(entry(), entry(id="lamp", resource="lamp_2", colour="palette",
                                                     width=8, height=8, frames=1))
        self.assertEqual(code, 0, err)
        with open(self.path("ArtworkCatalogue.h")) as f:
            text = f.read()
        self.assertIn('inline constexpr Strip knob { "temp_binary_data_1_png", 10, 40, 4, Colour::rgba };', text)
        self.assertIn('inline constexpr Strip lamp { "lamp_2_png", 8, 8, 1, Colour::palette };', text)
        self.assertIn("all[] = {\n    knob,\n    lamp,\n};", text)

    def test_a_description_stays_inside_its_comment(self):
        # a line comment that ends in a backslash would swallow the constant on the next line
        code, err = self.write_header(entry(what="a knob \\"), entry(id="lamp", resource="lamp_2", what="two\nlines"))
        self.assertEqual(code, 0, err)
        with open(self.path("ArtworkCatalogue.h")) as f:
            lines = f.read().split("\n")
        self.assertIn('inline constexpr Strip knob { "temp_binary_data_1_png", 10, 40, 4, Colour::rgba };', lines)
        self.assertIn('inline constexpr Strip lamp { "lamp_2_png", 10, 40, 4, Colour::rgba };', lines)
        self.assertEqual([line for line in lines if line.endswith("\\")], [])

    def test_entries_that_are_not_plain_names_and_numbers_are_refused(self):
        cases = [
            ("a quote in the resource", entry(resource='x", 1 }; int y { "'), "not a plain name"),
            ("an id that is no C++ name", entry(id="2knob"), "not a plain name"),
            ("a width that is no number", entry(width="10 + 1"), "not a positive whole number"),
            ("frames that do not divide the height", entry(frames=3), "not 3 whole frames"),
            ("an unknown colour", entry(colour="CMYK"), "not RGB, RGBA or palette"),
        ]
        for name, faulty, message in cases:
            with self.subTest(name):
                code, err = self.write_header(faulty)
                self.assertNotEqual(code, 0)
                self.assertIn(message, err)


class Checker(Scratch):
    def setUp(self):
        super().setUp()
        self.strips = [s for s in catalogue.load() if s.id in ("levelBar", "saveIcon")]
        for s in self.strips:
            shutil.copy(os.path.join(catalogue.IMAGES, s.file), self.dir)

    def errors(self, readme=None):
        return check.check(self.dir, self.strips, readme=readme)[0]

    def test_the_committed_images_pass(self):
        self.assertEqual(self.errors(), [])

    def test_faults_in_an_image_are_found(self):
        bar = os.path.join(self.dir, catalogue.by_id()["levelBar"].file)
        a = np.asarray(Image.open(bar).convert("RGBA")).copy()

        def lit_column(a):
            b = a.copy()
            b[5 * 29 + 9:5 * 29 + 20, 60, :3] = 200
            return b

        cases = [
            ("cut short", lambda: write_rgba(bar, a[:-29]), "is 128 x 1073, expected 128 x 1102"),
            ("saved without alpha", lambda: Image.fromarray(a[..., :3]).save(bar), "colour type 2/8 bit, expected 6/8"),
            ("a dark column of frame 5 lit", lambda: write_rgba(bar, lit_column(a)), "bar frame 5: column 60 is fill"),
            ("missing", lambda: os.remove(bar), f"{os.path.basename(bar)} missing"),
        ]
        for name, damage, expected in cases:
            with self.subTest(name):
                damage()
                errors = self.errors()
                self.assertTrue(any(expected in e for e in errors), errors)

    def test_a_readme_table_that_is_not_the_catalogues_is_reported(self):
        table = catalogue.markdown_table(self.strips)
        readme = self.path("README.md")
        for name, body, stale in [("current", table, False), ("stale", table.replace("60 × 120", "60 × 121"), True)]:
            with self.subTest(name):
                with open(readme, "w") as f:
                    f.write(f"intro\n{catalogue.TABLE_BEGIN}\n{body}{catalogue.TABLE_END}\nrest\n")
                self.assertEqual(any("README.md" in e for e in self.errors(readme)), stale)


if __name__ == "__main__":
    unittest.main()
