"""Runs the LV2 in jalv under jackd's dummy driver in real time, loads presets from this script
while it plays, and reports the xruns and the DSP load that JACK measures.

Usage: jalv_realtime.py BUILD_DIR [--seconds N] [--max-xruns N] [--normal-priority] [--no-automation]
"""

import argparse
import collections
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import jack
import numpy as np

from hostaudio import juce_base64, stop

URI = "https://vantorel.example/plugins/ObrantComp"

# The host automates the way LV2 hosts recall settings: by loading presets, which restore the
# plug-in's state on the host's thread while it holds back the audio (lv2_controls.py sets the
# controls by name).
PRESETS = {
    "quiet": ["--set", "outtrimKnob=-12"],
    "loud": ["--set", "outtrimKnob=12"],
    "ultra": ["--set", "ultraButton=1", "--set", "driveKnob=0.7", "--set", "RatioKnob=1"],
    "slow": ["--set", "RatioKnob=5", "--set", "DecayKnob=5", "--set", "drymixKnob=50"],
    "bright": ["--set", "lpKnob=9000", "--set", "hpKnob=100", "--set", "AGButton=0"],
    "drive": ["--set", "driveKnob=1", "--set", "outPKnob=-6", "--set", "intrimKnob=6"],
    "bypass": ["--set", "powerButton=0"],
}


def write_presets(build, folder):
    """An LV2 preset bundle whose presets hold states saved by the offline renderer."""
    from scipy.io import wavfile

    bundle = os.path.join(folder, "lv2", "obrant-presets.lv2")
    os.makedirs(bundle)
    silence = os.path.join(folder, "silence.wav")
    wavfile.write(silence, 48000, np.zeros((256, 2), dtype=np.float32))
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    manifest = prefixes
    for name, settings in PRESETS.items():
        state = os.path.join(folder, name + ".state")
        subprocess.run([os.path.join(build, "bin", "obrantcomp-render"), *settings, "--save-state", state,
                        silence, os.path.join(folder, "out.wav")], check=True, capture_output=True)
        with open(state, "rb") as f:
            text = juce_base64(f.read())
        uri = f"urn:obrant:test:{name}"
        manifest += f"<{uri}> a pset:Preset ; lv2:appliesTo <{URI}> ; rdfs:seeAlso <{name}.ttl> .\n"
        with open(os.path.join(bundle, name + ".ttl"), "w") as f:
            f.write(prefixes + f"<{uri}> a pset:Preset ; lv2:appliesTo <{URI}> ; rdfs:label \"{name}\" ;\n"
                    f"    state:state [ <{URI}:StateString> \"{text}\" ] .\n")
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write(manifest)
    return bundle


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


def connect(client, source, destination):
    """A client's ports exist a moment before the client is active, and JACK refuses to connect
    them until it is; on a busy machine that moment is long."""
    deadline = time.monotonic() + 10
    while True:
        try:
            client.connect(source, destination)
            return
        except jack.JackError:
            if time.monotonic() >= deadline:
                raise
            time.sleep(0.1)


def realtime_allowed():
    """jackd runs its graph with real-time priority where the system allows it, as users run it."""
    try:
        pid = os.fork()
        if pid == 0:
            try:
                os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
                os._exit(0)
            except OSError:
                os._exit(1)
        return os.waitpid(pid, 0)[1] == 0
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--max-xruns", type=int, default=None,
                        help="fail above this many xruns; checked only with real-time priority, without "
                             "which the count measures the machine's scheduler rather than the plug-in")
    parser.add_argument("--no-automation", action="store_true", help="measure the plug-in alone")
    parser.add_argument("--normal-priority", action="store_true",
                        help="run jackd without real-time priority, as where the system does not allow it")
    args = parser.parse_args()

    server = f"obrant-{os.getpid()}"
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp()
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, HOME=work,
               LV2_PATH=os.path.join(build, "ObrantComp_artefacts/Release/LV2") + ":" + os.path.join(work, "lv2"))
    jackd = jalv = source = None
    try:
        write_presets(build, work)
        realtime = realtime_allowed() and not args.normal_priority
        jackd = subprocess.Popen(["jackd", "-R" if realtime else "--no-realtime", "-n", server,
                                  "-d", "dummy", "-r", "48000", "-p", "256"],
                                 env=env, stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT)
        os.environ["JACK_DEFAULT_SERVER"] = server
        wait_for(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, 10, "jackd")

        client = jack.Client("obrant-monitor", servername=server)
        listen = client.inports.register("listen")
        peaks = collections.deque(maxlen=4000)

        @client.set_process_callback
        def process(frames):
            peaks.append(float(np.abs(listen.get_array()).max()))

        client.activate()

        jalv = subprocess.Popen(["jalv", "-n", "obrant", URI], env=env, stdin=subprocess.PIPE, text=True,
                                stdout=open(os.path.join(work, "jalv.log"), "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: any("obrant:" in p.name for p in client.get_ports()), 20, "jalv's ports")
        # A click track as programme: loud transients with silence between them.
        source = subprocess.Popen(["jack_metro", "-b", "240", "-f", "220", "-a", "0.9", "-n", "metro"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: any(p.name.startswith("metro:") for p in client.get_ports()), 10, "the click source")
        ins = [p.name for p in client.get_ports("obrant:", is_audio=True, is_input=True)]
        outs = [p.name for p in client.get_ports("obrant:", is_audio=True, is_output=True)]
        for port in ins:
            connect(client, "metro:240_bpm", port)
        playback = [p.name for p in client.get_ports(is_physical=True, is_input=True, is_audio=True)]
        for out, dest in zip(outs, playback):
            connect(client, out, dest)

        connect(client, outs[0], listen.name)

        def load(preset):
            jalv.stdin.write(f"preset urn:obrant:test:{preset}\n")
            jalv.stdin.flush()

        # A preset loaded by jalv must reach the plug-in: a 24 dB step of output trim. jalv 1.6's
        # "preset" command builds the state from what lilv has already read, and lilv reads a
        # preset's own file (named by rdfs:seeAlso) only when the presets are listed: before that
        # the state it hands to the plug-in is empty and the restore answers "no property". Its
        # GTK window lists them when it opens; on the console "presets" does it.
        jalv.stdin.write("presets\n")
        jalv.stdin.flush()

        def settle_and_peak(preset):
            load(preset)
            time.sleep(1.5)
            return max(list(peaks)[-90:])

        low, high = settle_and_peak("quiet"), settle_and_peak("loud")
        step = 20.0 * math.log10(max(high, 1e-9) / max(low, 1e-9))
        print(f"presets with output trim -12 dB and +12 dB, loaded by jalv, moved the output peak by {step:.1f} dB")
        # Auto-gain keeps learning meanwhile and moves the level by about a decibel.
        if not 18.0 <= step <= 30.0:
            sys.exit(f"the presets loaded by jalv moved the output by {step:.1f} dB, not about 24 dB:\n"
                     + open(os.path.join(work, "jalv.log")).read()[-2000:])

        # The monitor's process callback waits for Python's interpreter lock, which this script's
        # own thread holds at normal priority: on a busy machine that alone makes xruns. The measured
        # run has only a client that counts them and takes no part in the audio.
        client.deactivate()
        client.close()
        counter = jack.Client("obrant-xruns", servername=server)
        xruns = []
        counter.set_xrun_callback(lambda delay: xruns.append(delay))
        counter.activate()

        time.sleep(1.0)
        xruns.clear()
        rng = random.Random(5)
        loads = []
        changes = 0
        start = time.monotonic()
        next_change = start
        while time.monotonic() - start < args.seconds:
            if not args.no_automation and time.monotonic() >= next_change:
                load(rng.choice(list(PRESETS)))
                changes += 1
                next_change += 0.25
            time.sleep(0.05)
            loads.append(counter.cpu_load())
            if jalv.poll() is not None:
                sys.exit("jalv exited during the run:\n" + open(os.path.join(work, "jalv.log")).read()[-2000:])

        mean = sum(loads) / len(loads)
        print(f"jalv run ({'real-time' if realtime else 'normal'} priority): {args.seconds:.0f} s at 48 kHz, "
              f"block 256, {changes} preset loads, "
              f"{len(xruns)} xruns, DSP load mean {mean:.1f} %, max {max(loads):.1f} %")
        counter.deactivate()
        counter.close()
        if args.max_xruns is not None:
            if not realtime:
                print(f"xruns not checked against {args.max_xruns}: jackd ran without real-time priority")
            elif len(xruns) > args.max_xruns:
                sys.exit(f"{len(xruns)} xruns (allowed {args.max_xruns})")
    finally:
        stop(source, jalv, jackd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
