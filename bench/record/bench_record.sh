#!/usr/bin/env bash
# The relay's added round trip: a host's APDU through a virtual reader that
# zelvsc-record relays to a "real" reader, against the same APDU sent to that
# reader directly, in one run, on a lab with two virtual readers in a private
# network namespace. The target is measured against a reader whose own round
# trip is short and steady (virtual reader 1 answering from monitoring
# records): a relayed command makes two PC/SC round trips (the host's to
# virtual reader 0, the recorder's to the real reader) and two hand-overs
# between processes and back (the plugin's to the daemon, the daemon's to
# the recorder), so its floor is twice that reader's own round trip plus
# twice a bare round trip between two processes (bench_relay --echo), both
# measured in the same run. The same comparison against vsmartcard's vicc in vpcd (see
# tests/record/record_vicc_test.sh for its setup in bookworm) follows for
# scale, without a target.
#
#   bench/record/bench_record.sh [BUILD_DIR] [COUNT] [BLOCKS]   # defaults: build 100 3
#
# The recorder holds the real card for itself, so the two ways alternate in
# blocks of COUNT round trips: direct, relayed, direct, ... The added round
# trip is the median of the relayed blocks' medians minus that of the direct
# ones. Target: the relayed round trip at most 3.75 times its floor. Exit 0 when
# it holds, 1 when not, 2 when the setup failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
count=${2:-100}
blocks=${3:-3}
limit_pct=375  # the relayed round trip against its floor, in percent

if [[ ${INNER:-} == 1 ]]; then
  work=$4
  vpcd="Virtual PCD 00 00"
  virt="Zelnora Virtual Card Reader 0 00 00"
  steady="Zelnora Virtual Card Reader 1 01 00"
  wait_for() { local i; for ((i = 0; i < $1; i++)); do "${@:2}" >/dev/null 2>&1 && return 0; sleep 0.1; done; return 1; }
  med() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  # compare REAL N: blocks of N round trips, direct to REAL and through
  # virtual reader 0 relayed to REAL, alternating; sets added_us.
  compare() {
    local real=$1 n=$2 b d r rec direct=() relayed=()
    for ((b = 0; b < blocks; b++)); do
      d=$("$build/bin/bench_relay" "$real" "$n") || exit 2
      direct+=("${d% *}")
      "$build/bin/zelvsc-record" --through "$real" --out "$work/bench.xml" >/dev/null 2>"$work/record.err" &
      rec=$!
      wait_for 100 opensc-tool -r "$virt" -a || { echo "no relayed card: $(cat "$work/record.err")" >&2; exit 2; }
      r=$("$build/bin/bench_relay" "$virt" "$n") || exit 2
      relayed+=("${r% *}")
      kill -INT $rec; wait $rec
      wait_for 50 opensc-tool -r "$real" -a || exit 2
      echo "  block $((b + 1)): direct median ${d% *} us (p90 ${d#* }), relayed median ${r% *} us (p90 ${r#* })"
    done
    direct_us=$(med "${direct[@]}") relayed_us=$(med "${relayed[@]}")
    added_us=$((relayed_us - direct_us))
  }

  # 1. The target: a "real" reader with a short, steady round trip of its own
  # (virtual reader 1 answering from monitoring records), so that the relay's
  # own cost shows.
  exec 8> >("$build/bin/bench_relay_card" 1 $((2 * blocks * (count + 3) + 10)) >"$work/card.out")
  wait_for 100 grep -q ready "$work/card.out" || { echo "bench_relay_card did not start" >&2; exit 2; }
  wait_for 100 opensc-tool -r "$steady" -a || { echo "no card in $steady" >&2; exit 2; }
  echo "reader with a steady round trip ($steady), $blocks x $count round trips each way:"
  compare "$steady" "$count"
  exec 8>&-
  e=$("$build/bin/bench_relay" --echo 2000) || exit 2
  echo_us=${e% *}
  floor_us=$((2 * direct_us + 2 * echo_us))
  steady_relayed=$relayed_us
  echo "  its own round trip ${direct_us} us, relayed ${relayed_us} us: added ${added_us} us"
  echo "  floor: two of its own round trips and two bare round trips between processes (${echo_us} us each)" \
    "${floor_us} us; ratio $(awk -v r="$relayed_us" -v f="$floor_us" 'BEGIN {printf "%.2f", r / f}')" \
    "(target at most $(awk -v p="$limit_pct" 'BEGIN {printf "%.2f", p / 100}'))"

  # 2. For scale, vsmartcard's vicc: its own round trip is about 44 ms (Nagle
  # and delayed ACK on its TCP link) and varies by more than the relay costs.
  PYTHONPATH=/usr/lib/python3/site-packages/virtualsmartcard:$work/pyalias \
    vicc -t iso7816 -H 127.0.0.1 -P 35963 >"$work/vicc.log" 2>&1 &
  vicc=$!
  trap 'kill $vicc 2>/dev/null' EXIT
  wait_for 100 opensc-tool -r "$vpcd" -a || { echo "vicc did not start" >&2; exit 2; }
  echo "vicc in vpcd ($vpcd), $blocks x 20 round trips each way:"
  compare "$vpcd" 20
  echo "  its own round trip ${direct_us} us, relayed ${relayed_us} us: added ${added_us} us (no target)"
  ((steady_relayed * 100 <= limit_pct * floor_us))
  exit $?
fi

netns=(unshare --net)
[[ $(id -u) -eq 0 ]] || netns=(unshare --user --map-root-user --net)
vpcd_lib=$(ls /usr/lib/pcsc/drivers/serial/libifdvpcd.so* 2>/dev/null | head -1)
[[ -n $vpcd_lib && -x $build/bin/bench_relay ]] || { echo "bench_record: vpcd or bench_relay missing" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-bench-record.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$vpcd_lib" "$work/libifdvpcd.so"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
  "$work/libifdvpcd.so" >"$work/vpcd.conf"
mkdir -p "$work/pyalias" && ln -s /usr/lib/python3/dist-packages/Cryptodome "$work/pyalias/Crypto"
INNER=1 ZELVSC_LAB_READER_CONF=$work/vpcd.conf "${netns[@]}" /bin/bash -c 'ip link set lo up && exec "$@"' bench-net \
  "$top/scripts/lab" --build "$build" --readers 2 -- "$0" "$build" "$count" "$blocks" "$work"
