"""The LSTM reference fixtures of the C++ inference tests (python3 -m tools.lstm_fixture --help)."""
