"""Small helpers for the real-host checks: JUCE's state text, WAV comparison, and a scratch
environment for hosts that open the plug-in's window."""

import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy import signal
from scipy.io import wavfile

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data: bytes) -> str:
    """MemoryBlock::toBase64Encoding: the size, a dot, then 6-bit groups from the low bits up."""
    bits = int.from_bytes(data, "little")
    chars = ((len(data) * 8) + 5) // 6
    return f"{len(data)}." + "".join(JUCE_BASE64[(bits >> (6 * i)) & 63] for i in range(chars))


def put_state(state_ttl: str, blob_file: str) -> None:
    """Replaces the plug-in's saved state string in an LV2 state file with the given blob."""
    with open(blob_file, "rb") as f:
        text = juce_base64(f.read())
    with open(state_ttl) as f:
        ttl = f.read()
    new, count = re.subn(r'(:StateString>\s*")[^"]*(")', lambda m: m.group(1) + text + m.group(2), ttl)
    if count != 1:
        sys.exit(f"no state string found in {state_ttl}")
    with open(state_ttl, "w") as f:
        f.write(new)


def rerun_with_var_read_only(script: str, *args: str) -> None:
    """As root the editor's machine-wide settings file would go under /var; a check that opens the
    window re-runs itself in a private mount namespace with /var read-only, so the hosts fall back
    to the user's file in a scratch HOME, as they do for any user who cannot write /var. The
    machine's own settings folder is hidden behind an empty one, so the window opens as on a
    machine where no editor has been opened yet."""
    if os.geteuid() != 0 or os.environ.get("OBRANT_VAR_READ_ONLY"):
        return
    command = ("mount --bind /var /var && mount -o remount,bind,ro /var && "
               "{ [ ! -d /var/.ObrantComp ] || mount -t tmpfs -o ro,size=16k tmpfs /var/.ObrantComp; } && exec \"$@\"")
    env = dict(os.environ, OBRANT_VAR_READ_ONLY="1")
    result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", command, "sh",
                             sys.executable, os.path.abspath(script), *args], env=env)
    sys.exit(result.returncode)


def start_window_check(script: str):
    """For a check that opens the window: the build folder named on the command line, a scratch
    folder, and a new user's home in it with the environment that points the hosts at it."""
    build = os.path.abspath(sys.argv[1])
    rerun_with_var_read_only(script, build)
    work = tempfile.mkdtemp()
    home, env = scratch_home(work)
    return build, work, home, env


def scratch_home(work: str):
    """A new user's home inside `work`, and the environment that points the hosts at it."""
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "Documents"))
    os.makedirs(os.path.join(home, ".config"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_DOCUMENTS_DIR=os.path.join(home, "Documents"))
    return home, env


def stop(*processes) -> None:
    """Ends the processes a check started (None for one that never started), in the given order."""
    for proc in processes:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()


def read(path: str) -> np.ndarray:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", wavfile.WavFileWarning)
        rate, data = wavfile.read(path)
    if data.dtype == np.int16:
        data = data / 32768.0
    elif data.dtype == np.int32:
        data = data / 2147483648.0
    return np.atleast_2d(data.astype(np.float64).T), rate


def compare(host_wav: str, reference_wav: str, tolerance: float) -> None:
    """Fails unless the host's render equals the reference at lag 0, within the tolerance."""
    host, host_rate = read(host_wav)
    ref, ref_rate = read(reference_wav)
    if host_rate != ref_rate:
        sys.exit(f"rates differ: host {host_rate}, reference {ref_rate}")
    n = min(host.shape[1], ref.shape[1])
    if n < ref_rate:
        sys.exit(f"host render too short: {host.shape[1]} samples")
    h, r = host[: ref.shape[0], :n], ref[:, :n]
    xcorr = signal.correlate(h[0], r[0], mode="full", method="fft")
    lags = np.arange(-n + 1, n)
    window = np.abs(lags) <= 4096
    best = int(lags[window][np.argmax(xcorr[window])])
    error = np.abs(h - r).max()
    print(f"host vs reference: {n} samples, max difference {error:.3g} at lag 0, best lag {best}")
    if best != 0:
        sys.exit(f"the host's output is shifted by {best} samples: reported latency is wrong")
    if error > tolerance:
        sys.exit(f"the host's output differs from the reference by {error:.3g} (> {tolerance})")


if __name__ == "__main__":
    if sys.argv[1] == "put-state":
        put_state(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        sys.exit("usage: hostaudio.py put-state STATE_TTL BLOB | compare HOST_WAV REFERENCE_WAV TOLERANCE")
