#!/usr/bin/env bash
# readme-install-test.sh SOURCE_DIR: runs the README's systemd setup, line by line as written,
# in a root folder of its own (systemd-sysusers, systemd-tmpfiles and systemctl with --root),
# from a root that has only what a stock system has before the setup: no /etc/sysusers.d, no
# /etc/tmpfiles.d, no dovozir user. Every line must succeed, and the result must be what the
# service needs: the user, its folder owned by it, the link in the collector's folder, the
# registry file and the timer enabled.
set -euo pipefail
source="$1"
if [ "$(id -u)" -ne 0 ]; then
  echo "readme-install-test: not root: the setup's chown cannot be tried" >&2
  exit 77
fi
for tool in systemd-sysusers systemd-tmpfiles systemctl; do
  command -v "$tool" >/dev/null || { echo "readme-install-test: no $tool" >&2; exit 77; }
done
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

root="$(mktemp -d "${TMPDIR:-/tmp}/readme-install-XXXXXX")"
trap 'rm -rf "$root"' EXIT
# What a stock system has: the system's unit folder and /var/lib, an empty passwd and group.
mkdir -p "$root/etc/systemd/system" "$root/var/lib" "$root/usr/lib/systemd/system"
: >"$root/etc/passwd"
: >"$root/etc/group"

# The README's block: from the line that sets ex= to the end of its code fence.
block="$(awk '/^ex=\/usr\/share\/dovozir\/examples\/systemd$/ { on = 1 } on && /^```/ { exit } on' \
  "$source/README.md")"
[ -n "$block" ] || fail "the README has no systemd setup block beginning ex=/usr/share/dovozir/examples/systemd"

ran=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  original="$line"
  line="${line%%#*}"
  line="${line//sudo /}"
  case "$line" in
    ex=*) line="ex=$source/examples/systemd" ;;
  esac
  # A service cannot be started without a running system manager: that line is the one
  # left out; the rest runs against the root folder.
  if [[ "$line" == *"systemctl start"* ]]; then
    continue
  fi
  line="${line//systemctl daemon-reload && /}"
  line="${line//enable --now/enable}"
  line="${line//systemctl /systemctl --root=$root }"
  line="${line//systemd-sysusers/systemd-sysusers --root=$root}"
  line="${line//systemd-tmpfiles --create/systemd-tmpfiles --root=$root --create}"
  line="${line// \/etc\// $root/etc/}"
  # In this shell, so that a variable a line sets holds for the lines after it.
  if ! eval "$line" >"$root/.out" 2>&1; then
    cat "$root/.out" >&2
    fail "this README line fails on a fresh system: $original"
  fi
  ran=$((ran + 1))
done <<<"$block"
[ "$ran" -ge 5 ] || fail "only $ran lines of the README's setup ran"

uid="$(awk -F: '$1 == "dovozir" { print $3 }' "$root/etc/passwd")"
[ -n "$uid" ] || fail "the setup made no dovozir user"
[ "$(stat -c %u "$root/var/lib/dovozir")" = "$uid" ] || fail "/var/lib/dovozir does not belong to dovozir"
[ "$(readlink "$root/var/lib/prometheus/node-exporter/dovozir.prom")" = /var/lib/dovozir/dovozir.prom ] ||
  fail "no link to the metrics in the collector's folder"
grep -q DMIPATH "$root/etc/dovozir/registry.reg" || fail "no registry file with DMIPATH"
[ -L "$root/etc/systemd/system/timers.target.wants/dovozir-inventory.timer" ] ||
  fail "the timer is not enabled"
echo "readme-install-test: the README's $ran setup lines ran as written"
