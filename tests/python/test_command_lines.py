"""Every Python tool explains each of its options, and those that run work side by side share
one --jobs default."""

import argparse
import importlib
import unittest
from unittest import mock

from tools.shared.cli import DEFAULT_JOBS, REPO

# every package under tools/ that runs as python3 -m tools.<name>, so a new one is checked too
TOOLS = sorted("tools." + main.parent.name for main in (REPO / "tools").glob("*/__main__.py"))


class _Parsed(Exception):
    pass


def parser_of(tool):
    """The parser a tool's main() builds, caught before it parses anything."""
    seen = []

    def capture(self, *args, **kwargs):
        seen.append(self)
        raise _Parsed

    with mock.patch.object(argparse.ArgumentParser, "parse_args", capture):
        try:
            importlib.import_module(tool + ".__main__").main([])
        except _Parsed:
            pass
    return seen[0]


def options(parser, path):
    """(command path, action) for every option and argument, sub-commands included."""
    for action in parser._actions:
        if isinstance(action, argparse._HelpAction):
            continue
        if isinstance(action, argparse._SubParsersAction):
            helps = {c.dest: c.help for c in action._choices_actions}
            for name, sub in action.choices.items():
                yield path + (name,), argparse.Action([name], name, help=helps.get(name))
                yield from options(sub, path + (name,))
        else:
            yield path, action


class CommandLines(unittest.TestCase):
    def test_every_option_has_help_and_jobs_one_default(self):
        self.assertLessEqual({"tools.measure", "tools.train", "tools.artwork", "tools.lstm_fixture"}, set(TOOLS))
        for tool in TOOLS:
            for path, action in options(parser_of(tool), (tool,)):
                name = "/".join(path) + " " + (action.option_strings or [action.dest])[0]
                with self.subTest(name):
                    self.assertTrue(action.help, "no help text")
                    if "--jobs" in action.option_strings:
                        self.assertEqual(action.default, DEFAULT_JOBS)


if __name__ == "__main__":
    unittest.main()
