"""Developer tools; each runs from the repository root as /usr/bin/python3 -m tools.<name>."""
