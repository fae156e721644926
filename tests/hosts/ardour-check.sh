#!/usr/bin/env bash
# Renders a clip through the LV2 plug-in in Ardour (headless, dummy backend, exported with
# ardour7-export) and checks it against obrantcomp-render with the same settings: equal within
# the tolerance and aligned by Ardour's own latency compensation.
# Usage: ardour-check.sh BUILD_DIR TOLERANCE [--through-host] [--set ID=VALUE ...]
# The settings reach the plug-in in the state Ardour restores (as from a session of any version),
# or with --through-host through Ardour's own controls of its ports.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"; tolerance="$2"; shift 2
through_host=""
if [ "${1:-}" = "--through-host" ]; then through_host=1; shift; fi
work="$(mktemp -d)"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT; echo "work: $work"

export LV2_PATH="$build/ObrantComp_artefacts/Release/LV2"
uri="https://vantorel.example/plugins/ObrantComp"
session="$work/session"

run_lua() { timeout 300 ardour7-lua "$@" > "$work/lua.log" 2>&1 || { cat "$work/lua.log"; exit 1; }; }

run_lua "$here/ardour-record.lua" "$session" check 4
left="$(find "$session/interchange" -name '*%L.wav' | head -n 1)"
[ -f "$left" ] || { echo "Ardour recorded no clip"; exit 1; }
clip="$work/clip.wav"
sox -V1 -M "$left" "${left/\%L.wav/%R.wav}" -e floating-point "$clip" pad 1 0.5

# The reference and the state blob come from the renderer, at Ardour's block size.
"$build/bin/obrantcomp-render" --block 256 "$@" --save-state "$work/state.bin" "$clip" "$work/reference.wav"

if [ -n "$through_host" ]; then
    settings=()
    for a in "$@"; do [ "$a" = "--set" ] || settings+=("$a"); done
    run_lua "$here/ardour-insert.lua" "$session" check "$uri" "${settings[@]}"
    grep -E "inserted|controls:" "$work/lua.log"
    run_lua "$here/ardour-reopen.lua" "$session" check "${settings[@]}"
    grep "controls:" "$work/lua.log"
else
    run_lua "$here/ardour-insert.lua" "$session" check "$uri"
    grep inserted "$work/lua.log"
    state_ttl="$(ls "$session"/plugins/*/state*/state.ttl | head -n 1)"
    /usr/bin/python3 "$here/hostaudio.py" put-state "$state_ttl" "$work/state.bin"
fi

# About one ardour7-export in seven hangs at the start of the export, its main thread waiting for
# its butler thread (stacks taken with gdb; the plug-in's threads are idle then). It takes about
# 3 s when it works: a hung export is tried again, any other failure stops the check.
# Now and then ardour7-export also aborts ("double free or corruption", "munmap_chunk()") after
# it has written the file, as main() frees its export channels while the process thread still
# runs (cores taken with gdb). It does so with no plug-in in the session at least as often (4 of
# 60 exports, 8 of 60 under load; with the plug-in 2 of 92 and 0 of 60), so one abort is tried
# again; a second fails the check, so a heap fault of the plug-in's that comes back still shows.
attempts=4
aborts_allowed=1
for attempt in $(seq 1 $attempts); do
    status=0
    timeout 40 ardour7-export -b float -o "$work/ardour.wav" "$session" check > "$work/export.log" 2>&1 || status=$?
    if [ "$status" -eq 124 ] && [ "$attempt" -lt "$attempts" ]; then
        echo "ardour7-export hung; trying again. Its last words:"; tail -n 5 "$work/export.log"
        continue
    fi
    if [ "$status" -gt 128 ] && [ "$aborts_allowed" -gt 0 ] && [ "$attempt" -lt "$attempts" ]; then
        aborts_allowed=$((aborts_allowed - 1))
        echo "ardour7-export died with status $status; trying once more. Its last words:"
        tail -n 5 "$work/export.log"
        continue
    fi
    [ "$status" -eq 0 ] || { cat "$work/export.log"; exit 1; }
    break
done
/usr/bin/python3 "$here/hostaudio.py" compare "$work/ardour.wav" "$work/reference.wav" "$tolerance"
