#!/usr/bin/env bash
# Runs a Windows program under Wine with a private prefix inside the build tree, without
# Wine's own diagnostics. Used as the cross-compiling emulator of the Windows build, and by
# hand: scripts/wine-run.sh build/windows/bin/dovozir-host.exe bag check /tmp/x/KOVRDMI.BAG
#
# An argument that is an absolute path of this machine (its first folder exists), alone or as
# the value of an --option=value, is handed to the program as the path Wine gives it (drive
# Z: is the root of this machine), so that a Windows program takes it for a file, not for an
# option of the form /x.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
export WINEARCH=win32
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  # The first program to run makes the prefix; others started at the same moment wait for it
  # instead of making it too (two at once leave each waiting for the other's server).
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi

windows_path() {
  local p="$1" top
  top="${p#/}"
  top="/${top%%/*}"
  if [ "${p:0:1}" = / ] && [ "${p:0:2}" != // ] && [ "$top" != / ] && [ -e "$top" ]; then
    printf 'Z:%s\n' "${p//\//\\}"
  else
    printf '%s\n' "$p"
  fi
}

args=()
first=1
for a in "$@"; do
  if [ $first -eq 1 ]; then
    args+=("$a")  # the program itself: Wine takes a path of this machine
    first=0
  elif [[ "$a" == --*=/* ]]; then
    args+=("${a%%=*}=$(windows_path "${a#*=}")")
  else
    args+=("$(windows_path "$a")")
  fi
done
exec wine "${args[@]}"
