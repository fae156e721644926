"""Model-bank tools: reference compressor, data, network construction and fitting, export, evaluation."""
