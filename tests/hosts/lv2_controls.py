"""The LV2's parameters as hosts see them: the bundle's metadata, read with sordi (every parameter a
control port named by its ID, with its range, default, unit, toggle or labelled steps), and the
jalv console under jackd's dummy driver, which must list every control with its value, set one by
its name so that the sound follows, and follow a preset that restores both the ports and the state.

Usage: lv2_controls.py BUILD_DIR
"""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time
from collections import defaultdict

import jack
import numpy as np

from hostaudio import juce_base64, stop
from jalv_realtime import URI, connect, wait_for

LV2 = "http://lv2plug.in/ns/lv2core#"
UNITS = "http://lv2plug.in/ns/extensions/units#"
UI = "http://lv2plug.in/ns/extensions/ui#"
RDFS_LABEL = "http://www.w3.org/2000/01/rdf-schema#label"
RDF_VALUE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"
ATTACK = ["50\u00b5s", "500\u00b5s", "10ms", "50ms", "75ms", "100ms"]
RELEASE = ["50ms", "100ms", "200ms", "300ms", "400ms", "AUTO"]

# symbol: name, minimum, maximum, default, unit, kind (None, "toggle" or the steps' labels)
EXPECTED = {
    "intrimKnob": ("Input Adj", -12, 12, 0, "db", None),
    "outtrimKnob": ("Output Adj", -12, 12, 0, "db", None),
    "drymixKnob": ("Dry Mix", 0, 100, 100, "pc", None),
    "driveKnob": ("Drive", 0.01, 1, 0.01, None, None),
    "outPKnob": ("Output", -10, 10, 0, "db", None),
    "RatioKnob": ("Ratio", 0, 5, 3, None, ATTACK),
    "DecayKnob": ("Decay Time", 0, 5, 3, None, RELEASE),
    "lpKnob": ("Low Pass", 8000, 20000, 20000, "hz", None),
    "hpKnob": ("High Pass Filter", 20, 110, 20, "hz", None),
    "ultraButton": ("Ultra Mode", 0, 1, 0, None, "toggle"),
    "powerButton": ("Power Switch", 0, 1, 1, None, "toggle"),
    "AGButton": ("AUTOGAIN", 0, 1, 1, None, "toggle"),
}


def triples(path):
    """A Turtle file as {subject: {predicate: [objects]}}, literals as Python strings."""
    text = subprocess.run(["sordi", path], check=True, capture_output=True, text=True).stdout
    graph = defaultdict(lambda: defaultdict(list))
    for line in text.splitlines():
        m = re.match(r'(\S+) <([^>]+)> (.+) \.$', line)
        if not m:
            continue
        subject, predicate, obj = m.groups()
        if obj.startswith('"'):
            obj = json.loads(re.match(r'(".*")', obj).group(1))
        else:
            obj = obj.strip("<>")
        graph[subject.strip("<>")][predicate].append(obj)
    return graph


def check_metadata(bundle):
    wrong = []
    dsp = triples(os.path.join(bundle, "dsp.ttl"))
    plugin = dsp[URI]
    if LV2 + "CompressorPlugin" not in plugin["http://www.w3.org/1999/02/22-rdf-syntax-ns#type"]:
        wrong.append("the plug-in is not an lv2:CompressorPlugin")
    minor = int(plugin[LV2 + "minorVersion"][0])
    if minor == 0 or minor % 2:
        wrong.append(f"lv2:minorVersion {minor} marks a development version")
    mboxes = [o for m in plugin["http://usefulinc.com/ns/doap#maintainer"]
              for o in dsp[m]["http://xmlns.com/foaf/0.1/mbox"]]
    if not mboxes or not all(re.match(r"mailto:[^@\s]+@[^@\s]+\.\w+$", m) for m in mboxes):
        wrong.append(f"maintainer address {mboxes}")
    ports = {dsp[p][LV2 + "symbol"][0]: dsp[p] for p in plugin[LV2 + "port"]}
    for symbol, (name, low, high, default, unit, kind) in EXPECTED.items():
        port = ports.get(symbol)
        if port is None:
            wrong.append(f"no control port {symbol}")
            continue
        types = port["http://www.w3.org/1999/02/22-rdf-syntax-ns#type"]
        if LV2 + "InputPort" not in types or LV2 + "ControlPort" not in types:
            wrong.append(f"{symbol} is not an input control port")
        numbers = [float(port[LV2 + k][0]) for k in ("minimum", "maximum", "default")]
        if port[LV2 + "name"] != [name] or not np.allclose(numbers, [low, high, default], rtol=1e-6):
            wrong.append(f"{symbol}: {port[LV2 + 'name']} {numbers}")
        if port[UNITS + "unit"] != ([UNITS + unit] if unit else []):
            wrong.append(f"{symbol} unit {port[UNITS + 'unit']}")
        properties = set(port[LV2 + "portProperty"])
        if kind == "toggle":
            want = {LV2 + "toggled"}
        elif kind:
            want = {LV2 + "integer", LV2 + "enumeration"}
        else:
            want = set()
        if properties != want:
            wrong.append(f"{symbol} port properties {sorted(properties)}")
        if isinstance(kind, list):
            points = {dsp[p][RDFS_LABEL][0]: float(dsp[p][RDF_VALUE][0]) for p in port[LV2 + "scalePoint"]}
            if points != {label: float(i) for i, label in enumerate(kind)}:
                wrong.append(f"{symbol} steps {points}")
    ui = triples(os.path.join(bundle, "ui.ttl"))[URI + ":UI"]
    resize = [UI + f for f in ("resize", "noUserResize")
              if UI + f in ui[LV2 + "optionalFeature"] + ui[LV2 + "requiredFeature"] + ui[LV2 + "extensionData"]]
    if len(resize) != 1:
        wrong.append(f"the UI lists {resize}")
    return wrong


def write_preset(build, folder, settings):
    """A preset as hosts save one: the ports' values beside the plug-in's own state."""
    from scipy.io import wavfile

    bundle = os.path.join(folder, "lv2", "obrant-controls.lv2")
    os.makedirs(bundle)
    silence = os.path.join(folder, "silence.wav")
    wavfile.write(silence, 48000, np.zeros((256, 2), dtype=np.float32))
    state = os.path.join(folder, "preset.state")
    args = [a for k, v in settings.items() for a in ("--set", f"{k}={v}")]
    subprocess.run([os.path.join(build, "bin", "obrantcomp-render"), *args, "--save-state", state, silence,
                    os.path.join(folder, "out.wav")], check=True, capture_output=True)
    with open(state, "rb") as f:
        text = juce_base64(f.read())
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    ports = " , ".join(f'[ lv2:symbol "{k}" ; pset:value {float(v)} ]' for k, v in settings.items())
    with open(os.path.join(bundle, "manifest.ttl"), "w") as f:
        f.write(prefixes + f"<urn:obrant:test:restore> a pset:Preset ; lv2:appliesTo <{URI}> ; "
                "rdfs:seeAlso <restore.ttl> .\n")
    with open(os.path.join(bundle, "restore.ttl"), "w") as f:
        f.write(prefixes + f'<urn:obrant:test:restore> a pset:Preset ; lv2:appliesTo <{URI}> ; rdfs:label "restore" ;\n'
                f'    lv2:port {ports} ;\n    state:state [ <{URI}:StateString> "{text}" ] .\n')


class Console:
    """jalv's console: commands on its input, answers read back from its log."""

    def __init__(self, jalv, log):
        self.jalv, self.log = jalv, log

    def send(self, line):
        self.jalv.stdin.write(line + "\n")
        self.jalv.stdin.flush()

    def controls(self):
        """The values of the console's next "controls" listing."""
        before = len(open(self.log).read())
        self.send("controls")
        values = {}
        deadline = time.monotonic() + 10
        while len(values) < len(EXPECTED) and time.monotonic() < deadline:
            time.sleep(0.2)
            values = dict((m.group(1), float(m.group(2))) for m in re.finditer(
                r"^(?:> )*(\w+) = (-?[0-9.]+)$", open(self.log).read()[before:], re.M))
        return values


def main():
    build = os.path.abspath(sys.argv[1])
    bundle = os.path.join(build, "ObrantComp_artefacts/Release/LV2/ObrantComp.lv2")
    failures = check_metadata(bundle)
    print("metadata:", "as hosts need it" if not failures else "; ".join(failures))

    server = f"obrant-controls-{os.getpid()}"
    work = tempfile.mkdtemp()
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, HOME=work,
               LV2_PATH=os.path.dirname(bundle) + ":" + os.path.join(work, "lv2"))
    restored = {"outtrimKnob": -12, "RatioKnob": 4, "DecayKnob": 5, "ultraButton": 1, "drymixKnob": 43, "AGButton": 0}
    write_preset(build, work, restored)
    jackd = jalv = source = None
    try:
        jackd = subprocess.Popen(["jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256"],
                                 env=env, stdout=open(os.path.join(work, "jackd.log"), "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: subprocess.run(["jack_lsp"], env=env, capture_output=True).returncode == 0, 10, "jackd")
        client = jack.Client("obrant-listen", servername=server)
        listen = client.inports.register("listen")
        peaks = []

        @client.set_process_callback
        def process(frames):
            peaks.append(float(np.abs(listen.get_array()).max()))

        client.activate()
        log = os.path.join(work, "jalv.log")
        # Line-buffered, so that its answers reach the log while it runs.
        jalv = subprocess.Popen(["stdbuf", "-oL", "jalv", "-n", "obrant", URI], env=env, stdin=subprocess.PIPE,
                                text=True, stdout=open(log, "w"), stderr=subprocess.STDOUT)
        wait_for(lambda: any("obrant:" in p.name for p in client.get_ports()), 20, "jalv's ports")
        source = subprocess.Popen(["jack_metro", "-b", "240", "-f", "220", "-a", "0.5", "-n", "metro"], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: any(p.name.startswith("metro:") for p in client.get_ports()), 10, "the click source")
        for port in client.get_ports("obrant:", is_audio=True, is_input=True):
            connect(client, "metro:240_bpm", port.name)
        connect(client, client.get_ports("obrant:", is_audio=True, is_output=True)[0].name, listen.name)
        console = Console(jalv, log)

        listed = console.controls()
        defaults = {k: float(v[3]) for k, v in EXPECTED.items()}
        if not all(k in listed and math.isclose(listed[k], v, rel_tol=1e-6, abs_tol=1e-6) for k, v in defaults.items()):
            failures.append(f"the console lists {listed}, not every parameter at its default")

        def peak_after(command):
            console.send(command)
            time.sleep(1.5)
            return max(peaks[-90:])

        low, high = peak_after("outtrimKnob = -12"), peak_after("outtrimKnob = 12")
        step = 20 * math.log10(max(high, 1e-9) / max(low, 1e-9))
        print(f"jalv console: outtrimKnob -12 then 12 moved the output peak by {step:.1f} dB")
        # Auto-gain keeps learning meanwhile and moves the level by about a decibel.
        if not 18 <= step <= 30:
            failures.append(f"setting outtrimKnob by name moved the output by {step:.1f} dB, not about 24 dB")

        for command in ("RatioKnob = 1", "ultraButton = 1", "AGButton = 0", "drymixKnob = 43"):
            console.send(command)
        listed = console.controls()
        if [listed.get(k) for k in ("RatioKnob", "ultraButton", "AGButton", "drymixKnob")] != [1, 1, 0, 43]:
            failures.append(f"after setting four controls the console lists {listed}")

        # jalv reads a preset's own file only once the presets are listed.
        console.send("presets")
        time.sleep(0.5)
        loud = max(peaks[-90:])
        quiet = peak_after("preset urn:obrant:test:restore")
        listed = console.controls()
        if any(listed.get(k) != float(v) for k, v in restored.items()):
            failures.append(f"after the preset the console lists {listed}, not {restored}")
        drop = 20 * math.log10(max(loud, 1e-9) / max(quiet, 1e-9))
        print(f"jalv console: the preset with outtrimKnob -12 lowered the output peak by {drop:.1f} dB")
        if not 18 <= drop <= 30:
            failures.append(f"the preset moved the output by {drop:.1f} dB, not about 24 dB")
        client.deactivate()
        client.close()
    finally:
        stop(source, jalv, jackd)
    if failures:
        sys.exit("\n".join(failures) + "\n" + open(os.path.join(work, "jalv.log")).read()[-3000:])
    print("jalv console: every control listed at its default, set by name, and restored by a preset")


if __name__ == "__main__":
    main()
