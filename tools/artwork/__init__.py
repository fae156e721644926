"""The editor artwork: generator, checker and previews (python3 -m tools.artwork --help)."""
