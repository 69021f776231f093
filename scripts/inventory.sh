#!/usr/bin/env bash
# Takes an inventory of this machine (or of a simulated one) with the freshly built library:
# builds the Linux library, its providers and the reference host when needed, then runs the
# host. Arguments go to the host, for example:
#   scripts/inventory.sh                                   this machine
#   scripts/inventory.sh --machine examples/machines/eisa-server.json
#   scripts/inventory.sh --cfgmgr examples/cfgmgr/z77-desktop.cfgmgr   a recorded PCI device list
#   scripts/inventory.sh --group 36                        the DMI-driven request for group 36
#   scripts/inventory.sh --json
#   scripts/inventory.sh bag dump build/native/run/KOVRDMI.BAG
# Paths are taken relative to the folder the script is started in, in every option
# (--library, --machine, --data-dir, --save-packets, --pci-dump, --smbios, --pci-ids, --record, --replay,
# --pnp-ids, the bag file of "bag dump", "bag check" and "bag repair"), written "--opt value" or
# "--opt=value".
# Unless --data-dir is given, the host runs in build/native/run, where the example data
# files adapter.dat and eisacfg.dat are placed and where the bag file KOVRDMI.BAG is written
# (when no registry file names another place).
# DOVOZIR_HOST names a host program to run instead of building one (the tests use it).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# An absolute path for one given relative to the caller's folder (which need not exist yet).
absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    "") printf '\n' ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

host="${DOVOZIR_HOST:-}"
if [ -z "$host" ]; then
  host="$root/build/native/bin/dovozir-host"
  "$root/scripts/deps.sh" native
  ( cd "$root" && cmake --preset native >/dev/null )
  # The build runs with its output in a log (shown when it fails); when it has work to do,
  # which takes more than a moment, the script says so.
  log="$(mktemp)"
  trap 'rm -f "$log"' EXIT
  # Only what the inventory needs: the host (which brings the library and its providers) and
  # the example eisacfg.dat; the tests are the test command's to build.
  ( cd "$root" && cmake --build --preset native -j "$(nproc 2>/dev/null || echo 2)" \
      --target dovozir-host eisacfg_example ) >"$log" 2>&1 &
  build=$!
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    kill -0 "$build" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$build" 2>/dev/null; then
    echo "building the host, the library and its providers (not the tests) in $root/build/native …" >&2
  fi
  if ! wait "$build"; then
    cat "$log" >&2
    echo "inventory.sh: the build failed (see above)" >&2
    exit 1
  fi
  rm -f "$log"
fi

args=()
have_data_dir=0
bag_file_next=0
while [ $# -gt 0 ]; do
  case "$1" in
    --library|--machine|--cfgmgr|--data-dir|--save-packets|--pci-dump|--smbios|--pci-ids|--pnp-ids|--record|--replay)
      [ "$1" = --data-dir ] && have_data_dir=1
      if [ $# -gt 1 ]; then
        args+=("$1" "$(absolute "$2")"); shift 2; continue
      fi ;;
    --library=*|--machine=*|--cfgmgr=*|--data-dir=*|--save-packets=*|--pci-dump=*|--smbios=*|--pci-ids=*|--pnp-ids=*|--record=*|--replay=*)
      opt="${1%%=*}"
      [ "$opt" = --data-dir ] && have_data_dir=1
      args+=("$opt" "$(absolute "${1#*=}")"); shift; continue ;;
    dump|check|repair)
      # "bag dump FILE", "bag check FILE", "bag repair FILE": the file is the first argument
      # that is no option.
      if [ ${#args[@]} -gt 0 ] && [ "${args[-1]}" = bag ]; then bag_file_next=1; fi ;;
    -*) ;;
    *)
      if [ $bag_file_next -eq 1 ]; then
        args+=("$(absolute "$1")"); bag_file_next=0; shift; continue
      fi ;;
  esac
  args+=("$1"); shift
done

if [ $have_data_dir -eq 0 ]; then
  run="$root/build/native/run"
  mkdir -p "$run"
  [ -f "$root/examples/adapter.dat" ] && cp "$root/examples/adapter.dat" "$run/"
  [ -f "$root/build/native/examples/eisacfg.dat" ] && cp "$root/build/native/examples/eisacfg.dat" "$run/"
  args=(--data-dir "$run" "${args[@]}")
fi
exec "$host" "${args[@]}"
