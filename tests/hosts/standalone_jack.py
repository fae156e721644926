"""Starts the Standalone app beside a dummy jackd with the audio setup a user picks in its
options (device type JACK, input and output "system") and checks that it offers JACK: it must
open that device, so its ports appear on the server connected to the dummy driver's. Without a
JACK device type it falls back to ALSA and no port appears.

Usage: standalone_jack.py BUILD_DIR   (needs an X display; scripts/with-display provides one)
"""

import os
import shutil
import subprocess
import sys
import time

from hostaudio import start_window_check, stop

# The Standalone's own settings file (not the editor's): JUCE keeps the audio setup as XML text.
SETTINGS = ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<PROPERTIES>\n'
            '  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;JACK&quot;'
            ' audioOutputDeviceName=&quot;system&quot; audioInputDeviceName=&quot;system&quot;/&gt;"/>\n'
            '</PROPERTIES>\n')


def connections(env):
    """Port name -> names of the ports it is connected to, as jack_lsp -c prints them."""
    out = subprocess.run(["jack_lsp", "-c"], env=env, capture_output=True, text=True).stdout
    ports = {}
    current = None
    for line in out.splitlines():
        if line.startswith(" ") and current is not None:
            ports[current].append(line.strip())
        elif line.strip():
            current = line.strip()
            ports[current] = []
    return ports


def main():
    build, work, home, env = start_window_check(__file__)
    settings = os.path.join(home, ".config", "ObrantComp.settings")
    with open(settings, "w") as f:
        f.write(SETTINGS)

    # A server name of its own, so this check never meets another test's jackd.
    server = f"obrant-standalone-{os.getpid()}"
    env["JACK_DEFAULT_SERVER"] = server
    jackd = app = None
    try:
        jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"],
                                 env=env, stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode != 0:
            if time.monotonic() > deadline or jackd.poll() is not None:
                sys.exit("jackd did not start:\n" + open(os.path.join(work, "jackd.log")).read()[-2000:])
            time.sleep(0.1)

        log = os.path.join(work, "standalone.log")
        app = subprocess.Popen([os.path.join(build, "ObrantComp_artefacts/Release/Standalone/ObrantComp")],
                               env=env, stdout=open(log, "w"), stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        own = {}
        while time.monotonic() < deadline and app.poll() is None:
            ports = connections(env)
            own = {name: linked for name, linked in ports.items() if name.startswith("ObrantComp:")}
            outputs = [linked for name, linked in own.items() if name.startswith("ObrantComp:out")]
            inputs = [linked for name, linked in own.items() if name.startswith("ObrantComp:in")]
            if (len(outputs) == 2
                    and all(any(p.startswith("system:playback_") for p in linked) for linked in outputs)
                    and len(inputs) == 2
                    and all(any(p.startswith("system:capture_") for p in linked) for linked in inputs)):
                break
            time.sleep(0.2)
        else:
            sys.exit(f"the Standalone did not open the JACK device (exit code {app.poll()}); its ports: {own}\n"
                     + open(log).read()[-2000:])

        print("Standalone on JACK: "
              + "; ".join(f"{name} -> {', '.join(linked)}" for name, linked in sorted(own.items())))
    finally:
        stop(app, jackd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
