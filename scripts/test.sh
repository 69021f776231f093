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
# Everything the builds and tests put in the temporary folder goes into one private folder,
# removed at the end; what a test left there is reported as a failure.
scratch="$(mktemp -d "${TMPDIR:-/tmp}/dovozir-test-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
# Others may pass through (the package test runs the host as an unprivileged user in a folder
# of its own below) but not list it: every folder in it has a name of mkdtemp's.
chmod 711 "$scratch"
log="$scratch/test.log"
export TMPDIR="$scratch"
# The layering of the folders: no include reaches a layer above its own.
echo "=== layering: includes"
if "$root/scripts/check-layers.sh"; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
  status=1
fi

# Every source file as the committed .clang-format lays it out.
echo "=== format: clang-format"
if git ls-files -- '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror; then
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

# Wine keeps its server's socket folder in /tmp whatever TMPDIR says: this run's server is
# stopped and its folder removed (the folder of other prefixes' servers is left alone).
prefix="$root/build/windows/wineprefix"
if [ -d "$prefix" ] && command -v wineserver >/dev/null; then
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$prefix" wineserver -w 2>/dev/null || true
  server="$(printf '/tmp/.wine-%s/server-%s-%x' "$(id -u)" "$(stat -c %D "$prefix")" "$(stat -c %i "$prefix")")"
  rm -rf "$server"
  rmdir "/tmp/.wine-$(id -u)" 2>/dev/null || true
fi

# Nothing a test made in the temporary folder may stay behind (Wine's own folder for its
# session, wine-XXXXXX, goes with the folder).
leftover="$(find "$scratch" -mindepth 1 -maxdepth 1 ! -name test.log ! -name 'wine-*' -printf '%f\n' | sort)"
if [ -n "$leftover" ]; then
  echo "test.sh: left behind in the temporary folder:" $leftover >&2
  failed=$((failed + 1))
  status=1
else
  passed=$((passed + 1))
fi

# One line for all: the test programs of the three builds, the fuzz runs and the check that
# no test left anything in the temporary folder.
echo "all: $passed passed, $failed failed"
exit $status
