#!/usr/bin/env bash
# Builds the three builds (native, sanitizer, Windows) and runs every test: the Linux tests
# natively and under the sanitizers, the Windows tests under Wine against the real DLL.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh" all

jobs="$(nproc 2>/dev/null || echo 2)"
status=0
for preset in native sanitize windows; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: tests"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done

# Fuzzing: every preset above ran each fuzz target over its committed corpus; here every
# target is also fuzzed briefly with libFuzzer (scripts/fuzz.sh runs long campaigns).
echo "=== fuzz: a short run of every fuzz target"
if ! "$root/scripts/fuzz.sh" "${DOVOZIR_FUZZ_SECONDS:-5}"; then
  status=1
fi
exit $status
