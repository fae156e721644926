#!/usr/bin/env bash
# Installs the build as a user other than the one who configured it (a scratch HOME) and checks
# where every file lands: the default and a prefix of that user's ~/.local install into that home,
# where hosts look (~/.vst3, ~/.lv2, ~/.local/bin); any other prefix gets the system-wide layout
# under it. No file may land anywhere else.
# Usage: install-paths.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
# name | extra install arguments | root every file must land under | files that must be there
check() {
    local name="$1" prefix_args="$2" root="$3"
    shift 3
    local home="$work/$name-home" before=$failures
    mkdir -p "$home"
    # shellcheck disable=SC2086
    if ! HOME="$home" cmake --install "$build" ${prefix_args//@HOME@/$home} > "$work/$name.log" 2>&1; then
        echo "FAIL $name: the install failed:"; cat "$work/$name.log"; failures=$((failures + 1)); return
    fi
    root="${root//@HOME@/$home}"
    local stray
    stray="$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/$name.log" | grep -v "^$root/" || true)"
    if [ -n "$stray" ]; then
        echo "FAIL $name: files outside $root:"; echo "$stray"; failures=$((failures + 1))
    fi
    for f in "$@"; do
        f="${f//@HOME@/$home}"
        if [ ! -e "$f" ]; then
            echo "FAIL $name: $f is missing"; failures=$((failures + 1))
        fi
    done
    [ "$failures" -ne "$before" ] || echo "ok   $name: $(grep -c '^-- Installing' "$work/$name.log") files under $root"
}

user_files=(@HOME@/.vst3/ObrantComp.vst3/Contents/$(uname -m)-linux/ObrantComp.so
            @HOME@/.lv2/ObrantComp.lv2/manifest.ttl
            @HOME@/.local/bin/ObrantComp
            @HOME@/.local/bin/obrantcomp-render)
check default "" @HOME@ "${user_files[@]}"
check user-prefix "--prefix @HOME@/.local" @HOME@ "${user_files[@]}"
check system-prefix "--prefix $work/usr/local" "$work/usr/local" \
    "$work/usr/local/lib/vst3/ObrantComp.vst3/Contents/$(uname -m)-linux/ObrantComp.so" \
    "$work/usr/local/lib/lv2/ObrantComp.lv2/manifest.ttl" \
    "$work/usr/local/bin/ObrantComp" \
    "$work/usr/local/bin/obrantcomp-render"
if [ -x "$work/default-home/.local/bin/obrantcomp-render" ]; then
    "$work/default-home/.local/bin/obrantcomp-render" --version > /dev/null || { echo "FAIL the installed renderer does not run"; failures=$((failures + 1)); }
fi

[ "$failures" -eq 0 ] || exit 1
