#!/usr/bin/env bash
# The Windows .zip: built with CPack, it holds exactly what `cmake --install` installs: the
# plug-in, its provider DLLs, the host, the install text, the licence and the examples.
#   zip-test.sh BUILD_DIR CPACK
set -euo pipefail
build="$1" cpack="$2"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

(cd "$build" && "$cpack" -G ZIP -B "$tmp/cpack" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log" >&2; echo "FAIL: cpack could not make the .zip" >&2; exit 1; }
zip="$(ls "$tmp"/cpack/dovozir-*-win32.zip)"
echo "built $(basename "$zip")"
top="$(basename "$zip" .zip)"

cmake --install "$build" --prefix "$tmp/install" >/dev/null
(cd "$tmp/install" && find . -type f | sed "s|^\./|$top/|" | sort) >"$tmp/installed"
unzip -Z1 "$zip" | grep -v '/$' | sort >"$tmp/packaged"
diff -u "$tmp/installed" "$tmp/packaged" ||
  fail "the archive's files differ from those the install rules install"
for f in dovozir.dll KOVMSG32.DLL KOVSYS32.DLL KOVIPC32.DLL KOVRDX.DLL dovozir-host.exe \
  INSTALL.txt LICENSE.txt NOTICE.txt cfgmgr-recording.md examples/adapter.dat \
  examples/machines/pci-workstation.json examples/cfgmgr/qm67-laptop.cfgmgr \
  examples/windows/dovozir-inventory.xml; do
  grep -qx "$top/$f" "$tmp/packaged" || fail "the archive lacks $f"
done
unzip -p "$zip" "$top/INSTALL.txt" >"$tmp/install.txt"
grep -q "DMIPATH" "$tmp/install.txt" || fail "INSTALL.txt does not say where the bag goes"
grep -q "KOVRDX.DLL" "$tmp/install.txt" || fail "INSTALL.txt does not name KOVRDX.DLL"
grep -q "schtasks /Create /XML examples.windows.dovozir-inventory.xml" "$tmp/install.txt" ||
  fail "INSTALL.txt does not say how to create the scheduled task"
# The scheduled task: well-formed, of the task namespace, and running the host as the
# archive installs it with --prometheus into windows_exporter's textfile folder.
unzip -p "$zip" "$top/examples/windows/dovozir-inventory.xml" >"$tmp/task.xml"
if command -v xmllint >/dev/null; then
  xmllint --noout "$tmp/task.xml" || fail "the scheduled task is not well-formed XML"
  [ "$(xmllint --xpath 'namespace-uri(/*)' "$tmp/task.xml")" = \
    "http://schemas.microsoft.com/windows/2004/02/mit/task" ] ||
    fail "the scheduled task is not a task document"
  xmllint --xpath 'string(//*[local-name()="Exec"]/*[local-name()="Arguments"])' "$tmp/task.xml" |
    grep -q -- '--prometheus "C:\\Program Files\\windows_exporter\\textfile_inputs\\dovozir.prom"' ||
    fail "the scheduled task does not write into windows_exporter's textfile folder"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "package: all checks passed"
