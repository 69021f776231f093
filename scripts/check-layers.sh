#!/usr/bin/env bash
# Checks that every #include "..." of the project's own files keeps to the layering: a layer
# of the library includes only itself and the layers below it (base, contracts, platform,
# framework, dmibag, gatherers, library, in that order); the folders around the library
# include base/, contracts/ and the few library headers listed below only, and besides them
# formats/ (the readers and writers of the recorded formats) includes itself, and providers/,
# host/ and tools/ include formats/. Only library/ opens the bag (dmibag/DMIBagFile.h). Tests
# may include anything. Prints each include that breaks a rule and exits 1 when there is one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

layers=(base contracts platform framework dmibag gatherers library)

# Headers of the library that the programs around it share besides contracts/: the providers'
# entry points, the .reg reader and its outcomes, the trusted folders providers are loaded
# from, the data files' size limits (the host names them when a file is over one), and the
# eisacfg.dat layout and tables (with code of their own).
shared=(
  platform/ProviderAbi.h
  platform/RegFile.h
  platform/RegistryStatus.h
  platform/LibraryFolders.h
  framework/DataFile.h
  gatherers/eisa/EisaConfigFile.h
  gatherers/eisa/EisaScramble.h
  gatherers/eisa/EisaProductId.h
  gatherers/eisa/EisaVendorTable.h
  gatherers/pci/PciVendorTable.h
  gatherers/pci/PciClassTable.h
)

# The folders around the library that include formats/.
formats_readers=(providers host tools)

# Includes of one file that are not of the project (system and library headers) are skipped.
allowed() { # folder of the including file, included path
  local from="$1" inc="$2" top="${2%%/*}" i
  [ "$top" = "$from" ] && return 0
  [ -e "$inc" ] || return 0
  if [ "$inc" = dmibag/DMIBagFile.h ] && [ "$from" != library ] && [ "$from" != dmibag ]; then
    case "$from" in tests) ;; *) return 1 ;; esac
  fi
  for i in "${!layers[@]}"; do
    if [ "${layers[$i]}" = "$from" ]; then
      local j
      for ((j = 0; j < i; j++)); do [ "${layers[$j]}" = "$top" ] && return 0; done
      return 1
    fi
  done
  case "$from" in
    tests|examples|docs) return 0 ;;
  esac
  [ "$top" = base ] && return 0
  [ "$top" = contracts ] && return 0
  if [ "$top" = formats ]; then
    for c in "${formats_readers[@]}"; do [ "$c" = "$from" ] && return 0; done
    return 1
  fi
  for c in "${shared[@]}"; do [ "$c" = "$inc" ] && return 0; done
  return 1
}

bad=0
while IFS= read -r file; do
  from="${file%%/*}"
  while IFS= read -r line; do
    inc="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$line")"
    if ! allowed "$from" "$inc"; then
      echo "layering: $file includes $inc" >&2
      bad=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$file" || true)
done < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h' | grep -v '^build/')
if [ $bad -eq 0 ]; then
  echo "layering: every include keeps to the layers"
fi
exit $bad
