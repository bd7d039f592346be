#!/usr/bin/env bash
# zelvsc-query --load-card against a private zelvscd: the exit status for each
# kind of argument (the card reaching PC/SC is shown by package_test.sh).
#   query_load_test.sh BIN_DIR
set -euo pipefail
bin=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-query.XXXXXX")
daemon=
cleanup() {
  [[ -n "$daemon" ]] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
export ZELVSC_DEVDIR=$dir/dev
unset ZELVSC_ROOT
fails=0
expect() {
  local want=$1; shift
  local got=0
  "$bin/zelvsc-query" "$@" >/dev/null 2>&1 || got=$?
  if [[ $got -ne $want ]]; then
    echo "FAIL: zelvsc-query $* exited $got, expected $want" >&2
    fails=$((fails + 1))
  fi
}

expect 1 --load-card 0 "3B 02"                    # no driver
"$bin/zelvscd" --readers 2 --device-dir "$ZELVSC_DEVDIR" 2>"$dir/zelvscd.log" &
daemon=$!
for _ in $(seq 100); do [[ -S "$ZELVSC_DEVDIR/ZelVirtualSmartCard" ]] && break; sleep 0.05; done

atr33=$(printf '3B%.0s' $(seq 33))
atr34=$(printf '3B%.0s' $(seq 34))
expect 0                                          # the plain query
expect 2 --load-card
expect 2 --load-card 0
expect 2 --load-card 0 3B extra
expect 2 --bogus 0 3B
expect 2 --load-card x 3B
expect 2 --load-card -1 3B
expect 2 --load-card 4294967296 3B
expect 2 --load-card 0 ""
expect 2 --load-card 0 "   "
expect 2 --load-card 0 3B0                        # half a byte
expect 2 --load-card 0 "3 B"                      # a blank inside a byte
expect 2 --load-card 0 3G
expect 2 --load-card 0 "$atr34"                   # longer than an ATR can be
expect 1 --load-card 2 3B                         # reader not served
expect 0 --load-card 1 "$atr33"
expect 0 --load-card 0 "3b	02 1450"             # lower case, tab, no blanks
expect 0 --load-card 0 "3B 02 14 50"              # replaces the card that is in
[[ $fails -eq 0 ]] || exit 1
echo PASS
