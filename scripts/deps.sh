#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed. Run as root on
# a fresh Debian machine it installs what is missing (for Wine: the i386 architecture,
# wine and wine32:i386); otherwise it names what is missing and fails.
#   scripts/deps.sh native   - what the Linux build needs
#   scripts/deps.sh all      - also the Windows cross build, Wine and the test tools
#   scripts/deps.sh bench    - what the Linux build and the benchmark need
set -euo pipefail

need_native=(cmake ninja-build g++ ccache libgtest-dev googletest nlohmann-json3-dev libcli11-dev)
# strace: for seeing where a run's time goes (the system calls of a first inventory, say).
need_bench=("${need_native[@]}" libbenchmark-dev hyperfine pciutils strace)
need_all=("${need_native[@]}" g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine wine32:i386
          pciutils pci.ids hwdata dmidecode python3-jsonschema clang clang-format libclang-rt-14-dev
          libbenchmark-dev hyperfine strace
          help2man dpkg-dev unzip systemd python3 python3-prometheus-client
          prometheus prometheus-node-exporter chromium chromium-headless-shell)

case "${1:-all}" in
  native) wanted=("${need_native[@]}") ;;
  all) wanted=("${need_all[@]}") ;;
  bench) wanted=("${need_bench[@]}") ;;
  *) echo "usage: $0 [native|all|bench]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "dovozir: these Debian packages are missing: ${missing[*]}" >&2
  echo "dovozir: install them (as root: apt-get install ${missing[*]}) and run again." >&2
  exit 1
fi

echo "dovozir: installing ${missing[*]}" >&2
for pkg in "${missing[@]}"; do
  if [[ "$pkg" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
done
export DEBIAN_FRONTEND=noninteractive
apt-get update -q >/dev/null
apt-get install -y -q "${missing[@]}" >/dev/null
