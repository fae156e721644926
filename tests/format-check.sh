#!/usr/bin/env bash
# scripts/format in a scratch repository: --check fails on a badly formatted C++ or Python file
# and names only that one, formatting mends the C++ file, and then the check passes.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail()
{
    echo "FAIL: $*" >&2
    exit 1
}

cd "$work"
git init -q .
mkdir -p scripts plugin tools tests/fixtures
cp "$source_dir/.clang-format" "$source_dir/setup.cfg" .
cp "$source_dir/scripts/format" scripts/

cat > plugin/Good.cpp <<'EOF'
#include "plugin/Good.h"

int countAbove (const float* samples, int numSamples, float threshold) noexcept
{
    int count = 0;
    for (int i = 0; i < numSamples; ++i)
        if (! (samples[i] <= threshold))
            ++count;
    return count;
}
EOF
cat > plugin/Bad.cpp <<'EOF'
int countAbove(const float* samples, int numSamples, float threshold) noexcept {
    int count = 0;
    for (int i = 0; i < numSamples; ++i)
        if (!(samples[i] <= threshold))
            ++count;
    return count;
}
EOF
cat > tools/good.py <<'EOF'
def count_above(samples, threshold):
    return sum(1 for s in samples if s > threshold)
EOF
# Data, not code: never checked.
printf 'int   x ;\n' > tests/fixtures/data.h
git add -A

run_check()
{
    set +e
    output="$(bash scripts/format --check 2>&1)"
    status=$?
    set -e
}

run_check
[ "$status" -ne 0 ] || fail "the check passed a badly formatted C++ file"
grep -q 'plugin/Bad.cpp' <<<"$output" || fail "the check did not name plugin/Bad.cpp: $output"
! grep -q 'Good.cpp\|tests/fixtures' <<<"$output" || fail "the check named a file it should pass: $output"

bash scripts/format >/dev/null
# The same function as in Good.cpp, without its include line.
tail -n +3 plugin/Good.cpp > expected
cmp -s plugin/Bad.cpp expected || fail "formatting gave: $(cat plugin/Bad.cpp)"
[ "$(cat tests/fixtures/data.h)" = "int   x ;" ] || fail "formatting touched a fixture"

run_check
[ "$status" -eq 0 ] || fail "the check failed on formatted files: $output"

printf 'def f(x):\n    return x+1 ;\n' > tools/bad.py
git add tools/bad.py
run_check
[ "$status" -ne 0 ] || fail "the check passed a badly formatted Python file"
grep -q 'tools/bad.py' <<<"$output" || fail "the check did not name tools/bad.py: $output"
! grep -q 'good.py' <<<"$output" || fail "the check named tools/good.py: $output"

echo "format check: passed"
