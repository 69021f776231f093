#!/usr/bin/env bash
# Builds the three builds (native, sanitizer, Windows) and runs every test: the Linux tests
# natively and under the sanitizers, the Windows tests under Wine against the real DLL.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh" all

jobs="$(nproc 2>/dev/null || echo 2)"
status=0
passed=0
failed=0
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# The layering of the folders: no include reaches a layer above its own.
echo "=== layering: includes"
if "$root/scripts/check-layers.sh"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

for preset in native sanitize windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests"
  if ! ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$log"; then
    status=1
  fi
  # "100% tests passed, 0 tests failed out of 44"
  if summary="$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1)"; then
    total="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")"
    bad="$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$summary")"
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  else
    status=1
  fi
done

# The benchmark once in its short mode, so that it keeps working (it asserts nothing about
# times; scripts/bench.sh without --short gives the figures).
echo "=== bench: scripts/bench.sh --short"
if "$root/scripts/bench.sh" --short; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

# Fuzzing: every preset above ran each fuzz target over its committed corpus; here every
# target is also fuzzed briefly with libFuzzer (scripts/fuzz.sh runs long campaigns).
echo "=== fuzz: a short run of every fuzz target"
if ! "$root/scripts/fuzz.sh" "${DOVOZIR_FUZZ_SECONDS:-5}" 2>&1 | tee "$log"; then
  status=1
fi
if summary="$(grep -E '^fuzz: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)"; then
  passed=$((passed + $(sed -E 's/^fuzz: ([0-9]+) passed.*/\1/' <<<"$summary")))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$summary")))
fi

# One line for all: the test programs of the three builds and the fuzz runs.
echo "all: $passed passed, $failed failed"
exit $status
