"""Measures the built plug-in through obrantcomp-render and obrantcomp-bench for the README."""
