#!/usr/bin/env bash
# Takes an inventory of this machine (or of a simulated one) with the freshly built library:
# builds the Linux library, its providers and the reference host when needed, then runs the
# host. Arguments go to the host, for example:
#   scripts/inventory.sh                                   this machine
#   scripts/inventory.sh --machine examples/machines/eisa-server.json
#   scripts/inventory.sh --cfgmgr examples/cfgmgr/z77-desktop.cfgmgr   a recorded PCI device list
#   scripts/inventory.sh --group 36                        the DMI-driven request for group 36
#   scripts/inventory.sh --json
# Unless --data-dir is given, the host runs in build/native/run, where the example data
# files adapter.dat and eisacfg.dat are placed and where the bag file KOVRDMI.BAG is written
# (when no registry file names another place).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/deps.sh" native
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

args=()
have_data_dir=0
while [ $# -gt 0 ]; do
  case "$1" in
    --data-dir|--data-dir=*) have_data_dir=1 ;;
  esac
  # Machine files and recordings are given relative to where the user stands; the host gets
  # absolute paths.
  if { [ "$1" = "--machine" ] || [ "$1" = "--cfgmgr" ]; } && [ $# -gt 1 ]; then
    args+=("$1" "$(realpath "$2")"); shift 2; continue
  fi
  args+=("$1"); shift
done

if [ $have_data_dir -eq 0 ]; then
  run="$root/build/native/run"
  mkdir -p "$run"
  [ -f "$root/examples/adapter.dat" ] && cp "$root/examples/adapter.dat" "$run/"
  [ -f "$root/build/native/examples/eisacfg.dat" ] && cp "$root/build/native/examples/eisacfg.dat" "$run/"
  args=(--data-dir "$run" "${args[@]}")
fi
exec "$root/build/native/bin/dovozir-host" "${args[@]}"
