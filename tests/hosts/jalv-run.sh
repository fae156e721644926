#!/usr/bin/env bash
# Runs the built LV2 in jalv under JACK's dummy driver for a few seconds of real-time audio, with
# its ports connected, and checks that the host instantiated it, ran it and closed it cleanly.
set -euo pipefail
bundle="$1"
uri="$2"
seconds="${3:-3}"

server="obrant-jalv-$$"
work="$(mktemp -d)"
jackd_pid=""
cleanup()
{
    [ -n "$jackd_pid" ] && kill "$jackd_pid" 2>/dev/null && wait "$jackd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export JACK_DEFAULT_SERVER="$server" JACK_NO_AUDIO_RESERVATION=1
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 1 50); do
    jack_lsp >/dev/null 2>&1 && break
    sleep 0.1
done

# Only the bundle under test, never an installed copy.
mkdir "$work/lv2"
ln -s "$(realpath "$bundle")" "$work/lv2/"
export LV2_PATH="$work/lv2"

# jalv runs until its standard input closes.
(sleep "$seconds") | jalv -n obrantcomp "$uri" >"$work/jalv.log" 2>&1 &
jalv_pid=$!

ports=""
for _ in $(seq 1 50); do
    ports="$(jack_lsp 2>/dev/null | grep '^obrantcomp:' || true)"
    [ "$(printf '%s\n' "$ports" | grep -c audio_out)" -eq 2 ] && break
    sleep 0.1
done
jack_connect system:capture_1 obrantcomp:audio_in_1
jack_connect system:capture_2 obrantcomp:audio_in_2
jack_connect obrantcomp:audio_out_1 system:playback_1
jack_connect obrantcomp:audio_out_2 system:playback_2
connections="$(jack_lsp -c obrantcomp:audio_out_1)"

status=0
wait "$jalv_pid" || status=$?

if [ "$status" -ne 0 ] || ! grep -q "^Exiting" "$work/jalv.log" || ! grep -q "system:playback_1" <<<"$connections"; then
    echo "jalv did not run the plug-in cleanly (exit $status)"
    echo "ports: $ports"
    cat "$work/jalv.log" "$work/jackd.log"
    exit 1
fi
if ! kill -0 "$jackd_pid" 2>/dev/null; then
    echo "jackd died while the plug-in ran"
    cat "$work/jackd.log"
    exit 1
fi
echo "jalv ran $uri for $seconds s at 48 kHz, block 256, ports connected; xruns reported by jackd: $(grep -ci xrun "$work/jackd.log" || true)"
