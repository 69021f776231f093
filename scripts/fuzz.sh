#!/usr/bin/env bash
# Fuzzes every parser of outside input (tests/fuzz) with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, all targets in parallel on the machine's cores.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS is the time per target (default 600); with no TARGET every target runs. Each target
# starts from its committed corpus (tests/fuzz/corpus/<target>) and grows a working corpus in
# the build folder (build/fuzz unless FUZZ_BUILD_DIR names another). A crash, hang, leak or
# sanitizer report leaves its input in <build>/artifacts/<target>/ and makes the script fail;
# copy such an input into tests/fuzz/corpus/<target>/ once it is fixed, so that the normal
# test run keeps checking it. At the end a table gives each target's executions, corpus size
# and time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
shift || true
build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
jobs="$(nproc 2>/dev/null || echo 2)"

for tool in clang++ cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (Debian: clang, libclang-rt-14-dev, cmake, ninja-build)" >&2; exit 2; }
done

echo "=== fuzz: configure and build ($build)"
cmake -S "$root/tests/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/bin/fuzz_*; do targets+=("$(basename "$f" | sed 's/^fuzz_//')"); done
fi

# Options per target: the gatherer targets read long scripts of answers; the machine-file
# reader reports every broken file on standard error, which is closed for it.
options() {
  case "$1" in
    sinf_blocks|driver_replies) echo "-max_len=65536" ;;
    machine_file) echo "-max_len=16384 -close_fd_mask=2" ;;
    bag_store|bag_reader|dmi_records) echo "-max_len=16384" ;;
    *) echo "-max_len=8192" ;;
  esac
}

run_one() {
  local t="$1"
  local corpus="$build/corpus/$t" artifacts="$build/artifacts/$t/" log="$build/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  cp -n "$root/tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  # shellcheck disable=SC2046
  "$build/bin/fuzz_$t" $(options "$t") -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1 || true
}
export -f run_one options
export build root seconds

echo "=== fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
rm -rf "$build/artifacts"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
passed=0
failed=0
printf '%-16s %12s %8s %8s  %s\n' target executions corpus seconds result
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  time="$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)"
  corpus="$(find "$build/corpus/$t" -type f | wc -l)"
  found="$(find "$build/artifacts/$t" -type f | wc -l)"
  if [ "$found" -ne 0 ] || ! grep -q '^Done ' "$log"; then
    result="FAILED: $(find "$build/artifacts/$t" -type f -printf '%f ' ) (see $log)"
    status=1
    failed=$((failed + 1))
  else
    result="ok"
    passed=$((passed + 1))
  fi
  printf '%-16s %12s %8s %8s  %s\n' "$t" "${runs:-?}" "$corpus" "${time:-?}" "$result"
done
echo "fuzz: $passed passed, $failed failed"
exit $status
