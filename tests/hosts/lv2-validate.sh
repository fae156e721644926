#!/usr/bin/env bash
# Validates the built LV2 bundle's metadata. JUCE 7 generates a few statements the LV2 schemas
# reject (none stops a host from loading the plug-in); those are listed in lv2-known-errors.txt.
# Any other error fails.
set -euo pipefail
bundle="$1"
known="$2"

if [ ! -f "$bundle/manifest.ttl" ]; then
    echo "no LV2 bundle at $bundle"
    exit 1
fi

report="$(mktemp)"
trap 'rm -f "$report"' EXIT
status=0
lv2_validate "$bundle"/*.ttl >"$report" 2>&1 || status=$?

# One line per error: the message and its subject, predicate and object, with blank-node names
# (which change between runs) replaced.
found="$(awk '
    /^error: / { if (e != "") print e; e = $0; next }
    /^Found [0-9]+ errors/ { next }
    e != "" && /^       / { sub(/^ +/, ""); e = e " | " $0; next }
    END { if (e != "") print e }' "$report" | sed -E 's/\bb[0-9]+\b/_:blank/g' | sort -u)"

if [ "$status" -ne 0 ] && [ -z "$found" ]; then
    echo "lv2_validate failed without listing errors:"
    cat "$report"
    exit 1
fi

unexpected="$(comm -23 <(printf '%s\n' "$found" | sed '/^$/d') <(grep -v '^#' "$known" | sed '/^$/d' | sort -u))"
if [ -n "$unexpected" ]; then
    echo "lv2_validate found errors that are not known JUCE metadata errors:"
    printf '%s\n' "$unexpected"
    exit 1
fi
echo "lv2_validate: $(printf '%s\n' "$found" | sed '/^$/d' | wc -l) known JUCE metadata errors, no others"
