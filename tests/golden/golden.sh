#!/usr/bin/env bash
# The packets and bags of the example machines, compared byte for byte with the recorded
# ones in this folder: a change of the code that is not meant to change what the library
# writes must leave them as they are.
#   golden.sh HOST EISACFG_DAT            compare (exit 1 on any difference)
#   golden.sh HOST EISACFG_DAT --update   record them anew
# Each machine is taken in runs into a fresh folder each: the plain inventory, and the
# DMI-driven request for each group (that for group 19 updates every gatherer for its DMI
# output). The bags show where the store places every record, block and free area.
# The text report of each plain run is recorded too (report.txt, with the run's folders
# written <data>, <bin> and <checkout>), so that a change of it is seen in review. Its names come
# from the system's pci.ids: they are compared only where that is the file they were
# recorded with (pci.ids.sha256), and said to be skipped otherwise.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
host="$1" eisacfg="$2" update="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

status=0
pciids=/usr/share/misc/pci.ids
[ -f "$pciids" ] || pciids=/usr/share/hwdata/pci.ids
pciids_sum="$( [ -f "$pciids" ] && sha256sum <"$pciids" | cut -d' ' -f1 || echo none)"
reports=compare
if [ "$update" = "--update" ]; then
  echo "$pciids_sum" >"$here/pci.ids.sha256"
elif [ "$pciids_sum" != "$(cat "$here/pci.ids.sha256")" ]; then
  reports=skip
  echo "golden: the reports are not compared: the system's pci.ids is not the one they were recorded with" >&2
fi
# The report with the run's own folders written as names that do not change.
# (the build's folder of programs too: each preset has its own)
bin="$(cd "$(dirname "$host")" && pwd)"
normalise() { sed -e "s|$1|<data>|g" -e "s|$bin|<bin>|g" -e "s|$root|<checkout>|g" -e "s|$work|<work>|g"; }
for machine in "$root"/examples/machines/*.json; do
  name="$(basename "$machine" .json)"
  for run in plain group7 group19 group35 group36 group37; do
    dir="$work/$name-$run"
    mkdir -p "$dir/packets"
    cp "$root/examples/adapter.dat" "$eisacfg" "$dir/"
    args=(--data-dir "$dir" --machine "$machine" --save-packets "$dir/packets")
    [ "$run" != plain ] && args+=(--group "${run#group}")
    # No registry file: the bag goes into the data folder.
    if ! DOVOZIR_REGISTRY="$work/no-registry.reg" "$host" "${args[@]}" >"$dir/report.txt" 2>&1; then
      echo "golden: $name $run: the host failed:" >&2
      cat "$dir/report.txt" >&2
      status=1
      continue
    fi
    recorded="$here/$name/$run"
    if [ "$update" = "--update" ]; then
      rm -rf "$recorded"
      mkdir -p "$recorded"
      cp "$dir/KOVRDMI.BAG" "$recorded/"
      # (a DMI-driven request may collect no packet at all)
      find "$dir/packets" -name '*.bin' -exec cp {} "$recorded/" \;
      [ "$run" = plain ] && normalise "$dir" <"$dir/report.txt" >"$here/$name/report.txt"
      continue
    fi
    if [ "$run" = plain ] && [ "$reports" = compare ] &&
       ! normalise "$dir" <"$dir/report.txt" | diff -u "$here/$name/report.txt" - >&2; then
      echo "golden: $name: the report differs from the recorded one (above)" >&2
      status=1
    fi
    for file in "$recorded"/*; do
      if ! cmp -s "$file" "$dir/$( [ "$(basename "$file")" = KOVRDMI.BAG ] || echo packets/)$(basename "$file")"; then
        echo "golden: $name $run: $(basename "$file") differs from the recorded one" >&2
        status=1
      fi
    done
    if [ "$(ls "$dir/packets" | wc -l)" -ne "$(ls "$recorded" | grep -vc '^KOVRDMI.BAG$')" ]; then
      echo "golden: $name $run: other packets than the recorded ones: $(ls "$dir/packets" | tr '\n' ' ')" >&2
      status=1
    fi
  done
done
[ "$update" = "--update" ] && echo "golden: recorded in $here"
[ $status -eq 0 ] && [ "$update" != "--update" ] && echo "golden: every packet and bag as recorded"
exit $status
