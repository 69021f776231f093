#!/usr/bin/env bash
# The .deb: built with CPack, it holds exactly what `cmake --install` installs, declares its
# dependencies, and unpacked into a temporary root (dpkg -x) its host takes the same inventory
# of each example machine as the build tree's host, with the same bag; its systemd units pass
# systemd-analyze verify.
#   deb-test.sh BUILD_DIR SOURCE_DIR CPACK
set -euo pipefail
build="$1" source="$2" cpack="$3"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The package.
(cd "$build" && "$cpack" -G DEB -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack could not make the .deb" >&2; exit 1; }
deb="$(ls "$tmp"/cpack/dovozir_*.deb)"
echo "built $(basename "$deb")"

# What the install rules install, and what the package holds: the same files.
DESTDIR="$tmp/install" cmake --install "$build" --prefix /usr >/dev/null
(cd "$tmp/install" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort) >"$tmp/installed"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | sort >"$tmp/packaged"
if ! diff -u "$tmp/installed" "$tmp/packaged" >"$tmp/diff"; then
  cat "$tmp/diff" >&2
  fail "the package's files differ from those the install rules install"
fi
for f in usr/bin/dovozir-host usr/bin/eisacfg usr/lib/dovozir/libdovozir.so \
  usr/lib/dovozir/libkovsys32.so usr/lib/dovozir/libkovrdx.so usr/lib/dovozir/libkovmsg32.so \
  usr/share/man/man1/dovozir-host.1.gz usr/share/man/man1/eisacfg.1.gz usr/share/doc/dovozir/LICENSE \
  usr/share/doc/dovozir/NOTICE usr/share/dovozir/examples/adapter.dat \
  usr/share/dovozir/examples/eisacfg.dat usr/share/dovozir/examples/machines/pci-workstation.json \
  usr/share/dovozir/examples/cfgmgr/qm67-laptop.cfgmgr usr/share/doc/dovozir/cfgmgr-recording.md usr/share/doc/dovozir/machine-file.md \
  usr/share/dovozir/examples/systemd/dovozir-inventory.service \
  usr/share/dovozir/examples/systemd/dovozir-inventory.timer \
  usr/share/dovozir/examples/systemd/registry.reg; do
  grep -qx "$f" "$tmp/packaged" || fail "the package lacks $f"
done
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends does not name $lib: $depends"
done
zcat "$tmp/install/usr/share/man/man1/dovozir-host.1.gz" >"$tmp/manpage"
grep -q -- '\\-\\-prometheus' "$tmp/manpage" || fail "the manual page does not describe --prometheus"

# The unpacked package's host against the build tree's, on every example machine.
dpkg -x "$deb" "$tmp/root"
examples="$tmp/root/usr/share/dovozir/examples"
for machine_file in "$source"/examples/machines/*.json; do
  machine="$(basename "$machine_file" .json)"
  for side in build root; do
    dir="$tmp/run-$side-$machine"
    mkdir -p "$dir"
    : >"$dir/registry.reg"  # names no bag folder: the bag lands in the data folder
    if [ "$side" = build ]; then
      host="$build/bin/dovozir-host"
      cp "$source/examples/adapter.dat" "$build/examples/eisacfg.dat" "$dir/"
      file="$source/examples/machines/$machine.json"
      libdir="$build/bin"
    else
      host="$tmp/root/usr/bin/dovozir-host"
      cp "$examples/adapter.dat" "$examples/eisacfg.dat" "$dir/"
      file="$examples/machines/$machine.json"
      libdir="$tmp/root/usr/lib/dovozir"
    fi
    status=0
    DOVOZIR_REGISTRY="$dir/registry.reg" "$host" --data-dir "$dir" --machine "$file" \
      --prometheus "$dir/metrics.prom" >"$dir/report.raw" 2>"$dir/stderr" || status=$?
    [ "$status" -eq 0 ] || fail "$side host on $machine: exit status $status: $(cat "$dir/stderr")"
    sed -e "s|$libdir|LIBDIR|g" -e "s|$file|MACHINE|g" -e "s|$dir|DATA|g" "$dir/report.raw" \
      >"$dir/report"
    grep -v '^dovozir_inventory_\(duration\|last_run\)' "$dir/metrics.prom" >"$dir/metrics"
  done
  b="$tmp/run-build-$machine" r="$tmp/run-root-$machine"
  grep -q "^Library: LIBDIR/libdovozir.so$" "$r/report" ||
    fail "the unpacked host did not load the library of its own package: $(head -1 "$r/report.raw")"
  diff -u "$b/report" "$r/report" >"$tmp/diff" ||
    { cat "$tmp/diff" >&2; fail "$machine: the packaged host's report differs from the build tree's"; }
  cmp -s "$b/KOVRDMI.BAG" "$r/KOVRDMI.BAG" || fail "$machine: the bags differ"
  cmp -s "$b/metrics" "$r/metrics" || fail "$machine: the metrics differ"
  grep -q "^dovozir_inventory_success 1$" "$r/metrics.prom" || fail "$machine: no success 1"
  echo "$machine: the packaged host's report, bag and metrics are the build tree's"
done

# The systemd units as packaged. systemd-analyze verify also checks that the program exists,
# so the copies it reads name the unpacked one; the manual page is the package's.
units="$tmp/units"
mkdir -p "$units"
for unit in dovozir-inventory.service dovozir-inventory.timer; do
  sed "s|/usr/bin/dovozir-host|$tmp/root/usr/bin/dovozir-host|" \
    "$examples/systemd/$unit" >"$units/$unit"
done
grep -q "^ExecStart=/usr/bin/dovozir-host " "$examples/systemd/dovozir-inventory.service" ||
  fail "the service does not run the packaged host"
if (cd "$units" && systemd-analyze verify --man=no dovozir-inventory.service \
  dovozir-inventory.timer) >"$tmp/verify" 2>&1 && [ ! -s "$tmp/verify" ]; then
  echo "systemd-analyze verify accepts the units"
else
  cat "$tmp/verify" >&2
  fail "systemd-analyze verify refuses the units"
fi

# The user and the link the units rely on, made in a scratch root by the real tools.
sysroot="$tmp/sysroot"
mkdir -p "$sysroot/etc" "$sysroot/var/lib/prometheus/node-exporter"
if systemd-sysusers --root="$sysroot" "$examples/systemd/dovozir.sysusers" >/dev/null 2>&1 &&
  grep -q '^dovozir:x:[0-9]*:[0-9]*:.*:/var/lib/dovozir:' "$sysroot/etc/passwd"; then
  echo "systemd-sysusers makes the user dovozir"
else
  fail "systemd-sysusers does not make the user dovozir from dovozir.sysusers"
fi
systemd-tmpfiles --root="$sysroot" --create "$examples/systemd/dovozir.tmpfiles" ||
  fail "systemd-tmpfiles refuses dovozir.tmpfiles"
[ "$(readlink "$sysroot/var/lib/prometheus/node-exporter/dovozir.prom")" = \
  /var/lib/dovozir/dovozir.prom ] || fail "no link to the metrics in the collector's folder"
[ -d "$sysroot/var/lib/dovozir" ] || fail "systemd-tmpfiles does not make /var/lib/dovozir"
unit_line="$(grep '^ExecStart=' "$examples/systemd/dovozir-inventory.service")"
[[ "$unit_line" == *"--prometheus /var/lib/dovozir/dovozir.prom"* ]] ||
  fail "the service does not write the file the link points to: $unit_line"

# The packaged host on this machine's live sources as an unprivileged user, as the service
# runs it (without the capability, so the root-only slot table is left out).
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chmod 755 "$tmp"
  live="$tmp/live"
  mkdir -p "$live"
  : >"$live/registry.reg"
  chown -R 65534:65534 "$live"
  status=0
  DOVOZIR_REGISTRY="$live/registry.reg" setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$tmp/root/usr/bin/dovozir-host" --data-dir "$live" --prometheus "$live/dovozir.prom" \
    >/dev/null 2>"$live/stderr" || status=$?
  [ "$status" -eq 0 ] || fail "unprivileged live run: exit status $status: $(cat "$live/stderr")"
  grep -q "^dovozir_inventory_success 1$" "$live/dovozir.prom" ||
    fail "unprivileged live run: no success 1"
  echo "the packaged host runs unprivileged on this machine"
else
  echo "not root: the unprivileged live run is not tried"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package: all checks passed"
