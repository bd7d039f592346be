#!/usr/bin/env bash
# The installed programs and the reader plugin link only the libraries they
# call: `ldd -u` finds no unused one, and the daemon, the query tool and the
# plugin do not link pcsc-lite's client library at all (they never call it).
#   elf_links_test.sh BIN_DIR [--no-manager]
set -uo pipefail
bin=$1
files=(zelvscd zelvsc-install zelvsc-query zelvsc-replay zelvsc-record libifd-zelvsc.so)
[[ "${2:-}" == --no-manager ]] || files+=(ZelVirtualSmartCard)
fail=0
for f in "${files[@]}"; do
  unused=$(ldd -u -r "$bin/$f" 2>&1 | grep -v '^Unused direct dependencies:' | sed '/^[[:space:]]*$/d')
  if [[ -n "$unused" ]]; then
    echo "FAILED: $f links libraries it never calls:" $unused
    fail=1
  fi
done
for f in zelvscd zelvsc-query libifd-zelvsc.so; do
  if readelf -d "$bin/$f" | grep -q 'NEEDED.*libpcsclite'; then
    echo "FAILED: $f links libpcsclite"
    fail=1
  fi
done
[[ $fail -eq 0 ]] && echo "ok: ${files[*]}"
exit $fail
