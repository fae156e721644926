"""What the Python tools share: the command-line conventions, the burst-response readings and the
writer of float32 JSON arrays."""
