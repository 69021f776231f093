#!/usr/bin/env bash
# The benchmark: the library's work against the limits of this machine's disk and bus, every
# figure with its goal (tools/bench/). Builds the Linux build first.
#   scripts/bench.sh           the full run, medians of at least 20 runs (a few minutes)
#   scripts/bench.sh --short   every measurement once, to see that it works (under a minute);
#                              it asserts nothing about times
# The bag is measured on the disk of build/native/bench/, which is made anew.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh" bench

short=0
case "${1:-}" in
  --short) short=1 ;;
  "") ;;
  *) echo "usage: $0 [--short]" >&2; exit 2 ;;
esac

cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" \
  --target dovozir dovozir-host kovsys32 kovrdx kovmsg32 eisacfg_example \
    bench_inprocess bench_processes bench_floor bench_machineparse bench_syscalls >/dev/null

bin="$root/build/native/bin"
work="$root/build/native/bench"
rm -rf "$work"
mkdir -p "$work/examples" "$work/bag"
cp -r "$root/examples/machines" "$work/examples/"
cp "$root/examples/adapter.dat" "$work/examples/"
cp "$root/build/native/examples/eisacfg.dat" "$work/examples/"

# In process: the bag in $work/bag, named by a registry file; this machine's own PCI space.
printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters]\r\n"DMIPATH"="%s"\r\n' \
  "$work/bag" >"$work/bag.reg"
if [ $short -eq 1 ]; then
  gbench=(--benchmark_repetitions=1 --benchmark_min_time=0.01)
else
  gbench=(--benchmark_repetitions=21 --benchmark_enable_random_interleaving=true
          --benchmark_min_time=0.05 --benchmark_display_aggregates_only=true)
fi
(cd "$work/bag" && env -u KOV_MACHINE DOVOZIR_REGISTRY="$work/bag.reg" BENCH_BAG_DIR="$work/bag" \
  BENCH_LIBRARY="$bin/libdovozir.so" \
  "$bin/bench_inprocess" "${gbench[@]}" --benchmark_out="$work/inprocess.json" \
  --benchmark_out_format=json >&2)

args=(--bin "$bin" --work "$work" --examples "$work/examples" --inprocess "$work/inprocess.json")
[ $short -eq 1 ] && args+=(--short)
"$bin/bench_processes" "${args[@]}"
echo
echo "Machine: $(nproc) cores, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Command: scripts/bench.sh$([ $short -eq 1 ] && echo ' --short' || true)"
