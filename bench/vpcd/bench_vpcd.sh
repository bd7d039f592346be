#!/usr/bin/env bash
# A host's APDU round trip through vsmartcard's vpcd with zelvsc-replay
# --vpcd as the card, against the same with vsmartcard's vicc (-t iso7816) as
# the card, and against our own virtual reader answering from monitoring
# records, in one run. Two network namespaces joined by a veth pair: "remote"
# holds a lab (its pcscd loads our reader and vpcd, listening on its veth
# address) and the host (bench_relay); "card" holds the card process that
# connects to vpcd (zelvsc-replay --vpcd, or vicc).
#
#   bench/vpcd/bench_vpcd.sh [BUILD_DIR] [COUNT] [BLOCKS]   # defaults: build 200 3
#
# The ways alternate in blocks of COUNT round trips (own reader, ours through
# vpcd, ...), then one block of 20 with vicc (about 44 ms each); each figure
# is the median of its blocks' medians. Targets: ours through vpcd at least
# 100 times faster than vicc, and at most 2 times our own reader's round
# trip. Exit 0 when both hold, 1 when not, 2 when the set-up failed. Run it
# pinned to two cores (taskset -c A,B) to measure as the targets are set.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-200}
blocks=${3:-3}
remote_ip=10.98.0.1
card_ip=10.98.0.2
export PATH=$PATH:/usr/sbin:/sbin

if [[ ${INNER:-} == 1 ]]; then
  work=$4 card_ns=$5
  vpcd="Virtual PCD 00 00"
  own="Zelnora Virtual Card Reader 0 00 00"
  wait_for() { local i; for ((i = 0; i < $1; i++)); do "${@:2}" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
  no_card() { ! opensc-tool -r "$1" -a >/dev/null 2>&1; }
  med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  # The trace for one block: bench_relay's warm-up and COUNT round trips, each
  # answered 90 00.
  python3 - $((count + 3)) "$work/block.xml" <<'PY'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
with open(path, 'w') as out:
    out.write('<?xml version="1.0" encoding="UTF-8"?>\n<ListCmd>')
    for i in range(1, n + 1):
        out.write('<DataInfo><CmdId>%d</CmdId><DataType>0</DataType><Data>90 00</Data>'
                  '<Description>00 A4 00 0C 02 3F 00</Description></DataInfo>' % i)
    out.write('</ListCmd>')
PY
  own_t=() ours_t=()
  # Our own reader: monitoring records fed by bench_relay_card for every block.
  exec 8> >("$build/bin/bench_relay_card" 0 $((blocks * (count + 3) + 10)) >"$work/card.out")
  wait_for 100 grep -q ready "$work/card.out" || { echo "bench_relay_card did not start" >&2; exit 2; }
  wait_for 100 opensc-tool -r "$own" -a || { echo "no card in $own" >&2; exit 2; }
  echo "$blocks x $count round trips each way:"
  for ((b = 0; b < blocks; b++)); do
    o=$("$build/bin/bench_relay" "$own" "$count") || exit 2
    ip netns exec "$card_ns" env ZELVSC_DEVDIR="$work/nodev" \
      "$build/bin/zelvsc-replay" --vpcd "$remote_ip" --atr "3B 02 14 50" --timeout 60 "$work/block.xml" \
      >"$work/replay.out" 2>"$work/replay.err" &
    replay=$!
    wait_for 100 opensc-tool -r "$vpcd" -a || { echo "no card in vpcd: $(cat "$work/replay.err")" >&2; exit 2; }
    v=$("$build/bin/bench_relay" "$vpcd" "$count") || exit 2
    wait "$replay" || { echo "the replay ended with $?: $(tail -3 "$work/replay.err")" >&2; exit 2; }
    wait_for 50 no_card "$vpcd" || exit 2
    own_t+=("${o% *}") ours_t+=("${v% *}")
    echo "  block $((b + 1)): own reader median ${o% *} us (p90 ${o#* }), ours through vpcd median ${v% *} us (p90 ${v#* })"
  done
  exec 8>&-
  # vicc, in the card namespace as zelvsc-replay was.
  mkdir -p "$work/pyalias" && ln -sf /usr/lib/python3/dist-packages/Cryptodome "$work/pyalias/Crypto"
  ip netns exec "$card_ns" env PYTHONPATH=/usr/lib/python3/site-packages/virtualsmartcard:$work/pyalias \
    vicc -t iso7816 -H "$remote_ip" -P 35963 >"$work/vicc.log" 2>&1 &
  vicc=$!
  trap 'kill $vicc 2>/dev/null' EXIT
  wait_for 100 opensc-tool -r "$vpcd" -a || { echo "vicc did not start: $(tail -3 "$work/vicc.log")" >&2; exit 2; }
  c=$("$build/bin/bench_relay" "$vpcd" 20) || exit 2
  echo "  vicc through vpcd: median ${c% *} us (p90 ${c#* }), 20 round trips"
  own_us=$(med "${own_t[@]}") ours_us=$(med "${ours_t[@]}") vicc_us=${c% *}
  python3 - "$own_us" "$ours_us" "$vicc_us" <<'PY'
import sys
own, ours, vicc = map(float, sys.argv[1:4])
faster, ratio = vicc / max(ours, 1), ours / max(own, 1)
ok = faster >= 100 and ratio <= 2
print('own reader %.0f us, ours through vpcd %.0f us, vicc %.0f us' % (own, ours, vicc))
print('vicc / ours %.0f (target at least 100), ours / own reader %.2f (target at most 2): %s'
      % (faster, ratio, 'met' if ok else 'MISSED'))
sys.exit(0 if ok else 1)
PY
  exit $?
fi

vpcd_lib=$(ls /usr/lib/pcsc/drivers/serial/libifdvpcd.so* 2>/dev/null | head -1)
[[ -n $vpcd_lib && -x $build/bin/bench_relay && -x $build/bin/bench_relay_card ]] ||
  { echo "bench_vpcd: vpcd, bench_relay or bench_relay_card missing (cmake --build build --target bench_vpcd)" >&2; exit 2; }
command -v vicc >/dev/null || { echo "bench_vpcd: vicc (python3-virtualsmartcard) is missing" >&2; exit 2; }
[[ $(id -u) -eq 0 ]] || { echo "bench_vpcd: the network namespaces need root" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-bench-vpcd.XXXXXX")
tag=$$
remote_ns=zvbench-remote-$tag card_ns=zvbench-card-$tag
source "$top/tests/support/shell/netns_pair.sh"
cleanup() {
  netns_pair_remove "$remote_ns" "$card_ns"
  rm -rf "$work"
}
trap cleanup EXIT
netns_pair_make "$remote_ns" "$card_ns" "zb$tag" "$remote_ip" "$card_ip" ||
  { echo "bench_vpcd: the network namespaces could not be made" >&2; exit 2; }
mkdir -p "$work/nodev"
cp "$vpcd_lib" "$work/libifdvpcd.so"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
  "$work/libifdvpcd.so" >"$work/vpcd.conf"
INNER=1 ip netns exec "$remote_ns" env ZELVSC_LAB_READER_CONF="$work/vpcd.conf" \
  "$top/scripts/lab" --build "$build" --readers 1 -- "$0" "$build" "$count" "$blocks" "$work" "$card_ns"
