"""Opens the plug-in's window in two real hosts, the Standalone app and jalv.gtk3 (the LV2 under
jackd's dummy driver), and checks that each shows an ObrantComp window of the face's proportion
that stays up, sized as the ratio the editor saved in the user's settings file: on a machine
without settings, the default 0.4 (an editor 1058 wide), which a host's sizing must not shrink.

Usage: editor_windows.py BUILD_DIR   (needs an X display; scripts/with-display provides one)

As root the machine-wide settings file would go under /var; the hosts then run in a private
mount namespace with /var read-only, so they fall back to the user's file in a scratch HOME, as
they do for any user who cannot write /var.
"""

import os
import re
import shutil
import subprocess
import sys
import time

from hostaudio import start_window_check, stop

URI = "https://vantorel.example/plugins/ObrantComp"


def windows():
    """(title, class, width, height) of every X window."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for m in re.finditer(r'"([^"]*)": \("([^"]*)" "([^"]*)"\)\s+(\d+)x(\d+)', out):
        found.append((m.group(1), m.group(2), int(m.group(4)), int(m.group(5))))
    return found


def wait_for_window(proc, name, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return None
        hits = [w for w in windows() if w[0] == "ObrantComp" and w[1] == name]
        if hits:
            return hits
        time.sleep(0.2)
    return None


def saved_ratio(settings):
    if not os.path.exists(settings):
        return None
    m = re.search(r'name="sizeRatio" val="([^"]+)"', open(settings).read())
    return float(m.group(1)) if m else None


def check_host(label, command, window_class, env, log, settings, border):
    """The host must show a window whose width is the editor's, as stored in the settings file,
    plus at most `border` pixels of the host's own frame; with no settings yet, the default."""
    proc = subprocess.Popen(command, env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT,
                            stdin=subprocess.DEVNULL)
    try:
        if wait_for_window(proc, window_class, 30) is None:
            return f"{label}: no ObrantComp window appeared (exit code {proc.poll()}):\n" + open(log).read()[-2000:]
        # The editor saves its settings file 3 s after it is laid out; a busy machine takes longer.
        deadline = time.monotonic() + 30
        while saved_ratio(settings) is None and proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(1)  # and the host keeps its window up
        if proc.poll() is not None:
            return f"{label}: the host exited while the window was open:\n" + open(log).read()[-2000:]
        r = saved_ratio(settings)
        if r is None:
            return f"{label}: the window's size ratio was not saved to {settings}"
        width = round(2646 * r)
        shown = [w for w in windows() if w[0] == "ObrantComp" and w[1] == window_class]
        fits = [w for w in shown if width <= w[2] <= width + border and w[3] >= int(850 * r) - 1]
        if not 441 <= width <= 2646 or not fits:
            return f"{label}: stored ratio {r} (editor width {width}) but the host's windows are {shown}"
        if width != 1058:
            return f"{label}: the first window must open at the default 0.4 (1058 wide), not {r} ({width} wide)"
        print(f"{label}: ObrantComp window {fits[0][2]} x {fits[0][3]} for an editor {width} wide")
        return None
    finally:
        stop(proc)


def main():
    build, work, home, env = start_window_check(__file__)
    settings = os.path.join(home, ".ObrantComp", "ObrantComp.settings")

    failures = []
    standalone = os.path.join(build, "ObrantComp_artefacts/Release/Standalone/ObrantComp")
    failures.append(check_host("Standalone", [standalone], "ObrantComp", env,
                               os.path.join(work, "standalone.log"), settings, 40))
    if os.path.exists(settings):
        os.remove(settings)

    server = f"obrant-editor-{os.getpid()}"
    jack_env = dict(env, JACK_DEFAULT_SERVER=server, LV2_PATH=os.path.join(build, "ObrantComp_artefacts/Release/LV2"))
    jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"],
                             env=jack_env, stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT)
    try:
        time.sleep(1.5)
        failures.append(check_host("jalv.gtk3", ["jalv.gtk3", "-n", "obrant", URI], "jalv.gtk3", jack_env,
                                   os.path.join(work, "jalv.log"), settings, 0))
    finally:
        stop(jackd)

    failures = [f for f in failures if f]
    if failures:
        sys.exit("\n".join(failures))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
