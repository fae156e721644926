"""Runs the LV2 in jalv under jackd's dummy driver in real time, automates its parameters from
this script, and reports the xruns and the DSP load that JACK measures.

Usage: jalv_realtime.py BUILD_DIR [--seconds N] [--max-xruns N]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import jack

URI = "https://vantorel.example/plugins/ObrantComp"

# (control symbol, low, high) as jalv names the plug-in's parameters.
AUTOMATION = [
    ("ObrantComp_driveKnob", 0.01, 1.0),
    ("ObrantComp_outPKnob", -10.0, 10.0),
    ("ObrantComp_drymixKnob", 0.0, 100.0),
    ("ObrantComp_intrimKnob", -12.0, 12.0),
    ("ObrantComp_outtrimKnob", -12.0, 12.0),
    ("ObrantComp_lpKnob", 8000.0, 20000.0),
    ("ObrantComp_hpKnob", 20.0, 110.0),
    ("ObrantComp_RatioKnob", 0, 5),
    ("ObrantComp_DecayKnob", 0, 5),
    ("ObrantComp_ultraButton", 0, 1),
    ("ObrantComp_AGButton", 0, 1),
]


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    sys.exit(f"timed out waiting for {what}")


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
    parser.add_argument("--max-xruns", type=int, default=None)
    parser.add_argument("--no-automation", action="store_true", help="measure the plug-in alone")
    args = parser.parse_args()

    server = f"obrant-{os.getpid()}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=server,
               LV2_PATH=os.path.join(os.path.abspath(args.build), "ObrantComp_artefacts/Release/LV2"))
    work = tempfile.mkdtemp()
    jackd = jalv = source = None
    try:
        realtime = realtime_allowed()
        jackd = subprocess.Popen(["jackd", "-R" if realtime else "--no-realtime", "-n", server,
                                  "-d", "dummy", "-r", "48000", "-p", "256"],
                                 env=env, stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT)
        os.environ["JACK_DEFAULT_SERVER"] = server
        wait_for(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, 10, "jackd")

        client = jack.Client("obrant-monitor", servername=server)
        xruns = []
        client.set_xrun_callback(lambda delay: xruns.append(delay))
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
            client.connect("metro:240_bpm", port)
        playback = [p.name for p in client.get_ports(is_physical=True, is_input=True, is_audio=True)]
        for out, dest in zip(outs, playback):
            client.connect(out, dest)

        time.sleep(1.0)
        xruns.clear()
        rng = random.Random(5)
        loads = []
        changes = 0
        start = time.monotonic()
        while time.monotonic() - start < args.seconds:
            symbol, low, high = rng.choice(AUTOMATION)
            value = rng.randint(low, high) if isinstance(low, int) else rng.uniform(low, high)
            if not args.no_automation:
                jalv.stdin.write(f"set {symbol} {value}\n")
                jalv.stdin.flush()
                changes += 1
            time.sleep(0.05)
            loads.append(client.cpu_load())
            if jalv.poll() is not None:
                sys.exit("jalv exited during the run:\n" + open(os.path.join(work, "jalv.log")).read()[-2000:])

        mean = sum(loads) / len(loads)
        print(f"jalv run ({'real-time' if realtime else 'normal'} priority): {args.seconds:.0f} s at 48 kHz, "
              f"block 256, {changes} parameter changes, "
              f"{len(xruns)} xruns, DSP load mean {mean:.1f} %, max {max(loads):.1f} %")
        client.deactivate()
        client.close()
        if args.max_xruns is not None and len(xruns) > args.max_xruns:
            sys.exit(f"{len(xruns)} xruns (allowed {args.max_xruns})")
    finally:
        for proc in (source, jalv, jackd):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
