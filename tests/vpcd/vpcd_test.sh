#!/usr/bin/env bash
# zelvsc-replay --vpcd as the card of vsmartcard's vpcd on another machine:
# two network namespaces joined by a veth pair, "remote" (a lab with its own
# pcscd, vpcd loaded and listening on the veth address, and the real clients)
# and "card" (zelvsc-replay --vpcd, with no zelvscd it could reach). No
# traffic leaves them.
#
#   vpcd_test.sh SOURCE BUILD CASE
#
#   clients   opensc-tool -n recorded through vicc, then replayed to vpcd:
#             the same output; scriptor strict and --match against the
#             example list: the recorded answers, the same reports and exit
#             statuses as a local run
#   restart   vpcd's pcscd restarted twice mid-run: the replay connects
#             again and its count is exact
#   hostile   a peer that plays vpcd badly (tests/vpcd/hostile_peer.py):
#             the replay neither crashes nor hangs, and its report is whole
#   arguments what --vpcd refuses, and a vpcd that never answers
set -uo pipefail
src=$1 build=$2 case=$3
export PATH=$PATH:/usr/sbin:/sbin
replay=$build/bin/zelvsc-replay
remote_ip=10.99.0.1
card_ip=10.99.0.2

if [[ $case == --inner ]]; then
  # In the remote namespace, inside the lab.
  case=$4 work=$5 card_ns=$6
  vpcd="Virtual PCD 00 00"
  virt="Zelnora Virtual Card Reader 0 00 00"
  failures=0
  source "$src/tests/support/shell/vicc_lab.sh"
  # zelvsc-replay --vpcd OPTIONS... in the card namespace, in the background;
  # its pid in replay_pid. No daemon is there for it: its device folder is
  # empty.
  start_replay() {  # NAME OPTIONS...
    local name=$1
    shift
    ip netns exec "$card_ns" env ZELVSC_DEVDIR="$work/nodev" ZELVSC_ROOT="$work/noroot" \
      "$replay" --vpcd "$remote_ip" --timeout 60 "$@" >"$work/$name.out" 2>"$work/$name.err" &
    replay_pid=$!
    wait_for 100 card_in "$vpcd" || fail "$name: no card in vpcd: $(cat "$work/$name.err")"
  }
  end_replay() {  # NAME: waits for it; its status in replay_status
    wait "$replay_pid"
    replay_status=$?
    wait_for 50 no_card_in "$vpcd" || fail "$1: the card stays in vpcd after the replay ended"
  }

  case $case in
  clients)
    mkdir -p "$work/pyalias" && ln -sf /usr/lib/python3/dist-packages/Cryptodome "$work/pyalias/Crypto"
    # Recorded: opensc-tool -n with vicc as the card, through our reader.
    vicc_start "$vpcd"
    atr=$(opensc-tool -r "$vpcd" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ')
    "$build/bin/zelvsc-record" --through "$vpcd" --reader 0 --out "$work/opensc.xml" >/dev/null 2>"$work/record.err" &
    rec=$!
    wait_for 100 card_in "$virt" || fail "no relayed card to record with: $(cat "$work/record.err")"
    opensc-tool -r "$virt" -n >"$work/opensc-recorded.txt" 2>&1
    kill -INT "$rec"
    wait "$rec" || fail "zelvsc-record failed: $(cat "$work/record.err")"
    vicc_stop "$vpcd"
    [[ -s $work/opensc-recorded.txt ]] || fail "opensc-tool -n printed nothing"

    # Replayed to vpcd from the other namespace: the same output, byte for
    # byte, the recorded ATR, every record consumed.
    start_replay opensc --report json --out "$work/opensc.json" "$work/opensc.xml"
    [[ $(opensc-tool -r "$vpcd" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ') == "$atr" ]] ||
      fail "vpcd's card has not the recorded ATR $atr"
    opensc-tool -r "$vpcd" -n >"$work/opensc-replayed.txt" 2>&1
    end_replay opensc
    [[ $replay_status -eq 0 ]] || fail "the replay of opensc-tool -n ended with $replay_status: $(cat "$work/opensc.err")"
    cmp -s "$work/opensc-recorded.txt" "$work/opensc-replayed.txt" ||
      fail "opensc-tool -n through vpcd differs: $(diff "$work/opensc-recorded.txt" "$work/opensc-replayed.txt")"
    python3 - "$work/opensc.json" "$atr" <<'PY' || fail "the report of opensc-tool -n: $(cat "$work/opensc.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r['ending'] == 'all consumed' and r['notConsumed'] == 0 and r['consumed'] > 0, r
assert r['atr'] == sys.argv[2] and r['reader'] == 'vpcd at 10.99.0.1:35963', r
PY
    grep -q "^zelvsc-replay: connected to vpcd at $remote_ip:35963$" "$work/opensc.err" ||
      fail "the replay did not tell its connection: $(cat "$work/opensc.err")"

    # scriptor with the example list, strict: the answers in list order.
    five=$src/examples/five-commands.xml
    start_replay five --atr "3B 02 14 50" "$five"
    scriptor -r "$vpcd" "$src/examples/five-commands.scriptor" >"$work/five-scriptor.txt" 2>&1
    end_replay five
    [[ $replay_status -eq 0 ]] || fail "the strict five-command replay ended with $replay_status: $(cat "$work/five.err")"
    mapfile -t got < <(sed -n 's/^< \(.*\) : .*/\1/p' "$work/five-scriptor.txt")
    expect=("90 00" "01 02 03 04 90 00" "48 45 4C 4C 4F 90 00" "63 C2" "11 22 33 44 55 66 77 88 90 00")
    [[ "${got[*]}" == "${expect[*]}" ]] || fail "scriptor got '${got[*]}', expected '${expect[*]}'"
    grep -q '^00000005  consumed' "$work/five.out" || fail "the text report: $(cat "$work/five.out")"

    # --match: the example's records given their commands, a host that
    # sends them in another order and a probe no record matches: the probe
    # gets the chosen status word and is listed, exit status 1.
    sed -e 's|<Description>Select the master file</Description>|<Description>00 A4 00 00 02 3F 00</Description>|' \
      -e 's|<Description>Get data: serial number</Description>|<Description>00 CA 01 01 04</Description>|' \
      -e 's|<Description>Read binary: 5 bytes</Description>|<Description>00 B0 00 00 ??</Description>|' \
      -e 's|<Description>Verify PIN: wrong, 2 tries left</Description>|<Description>00 20 00 01 04 *</Description>|' \
      -e 's|<Description>Get challenge: 8 bytes</Description>|<Description>00 84 00 00 08</Description>|' \
      "$five" >"$work/match.xml"
    printf '%s\n' "00 84 00 00 08" "80 CA 9F 7F 00" "00 20 00 01 04 39 39 39 39" "00 B0 00 00 05" \
      "00 CA 01 01 04" "00 A4 00 00 02 3F 00" >"$work/match.scriptor"
    start_replay match --match --unmatched 6D00 --report junit --out "$work/match.junit" "$work/match.xml"
    scriptor -r "$vpcd" "$work/match.scriptor" >"$work/match-scriptor.txt" 2>&1
    end_replay match
    [[ $replay_status -eq 1 ]] || fail "--match with a probe ended with $replay_status, not 1: $(cat "$work/match.err")"
    mapfile -t got < <(sed -n 's/^< \(.*\) : .*/\1/p' "$work/match-scriptor.txt")
    expect=("11 22 33 44 55 66 77 88 90 00" "6D 00" "63 C2" "48 45 4C 4C 4F 90 00" "01 02 03 04 90 00" "90 00")
    [[ "${got[*]}" == "${expect[*]}" ]] || fail "--match: scriptor got '${got[*]}', expected '${expect[*]}'"
    grep -q '^unexpected: \[80 CA 9F 7F 00\]' "$work/match.err" || fail "the summary: $(cat "$work/match.err")"
    python3 - "$work/match.junit" <<'PY' || fail "the JUnit report of --match: $(cat "$work/match.junit")"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find('testsuite')
assert suite.get('tests') == '6' and suite.get('failures') == '1', suite.attrib
PY
    ;;

  restart)
    # N records, record i answering CA FE, i in four bytes, 90 00. The host
    # counts the answers it gets, connecting again whenever vpcd's pcscd is
    # gone, until it has record N's; pcscd is restarted at two points.
    n=600
    python3 "$src/tests/support/burst_trace.py" "$n" "$work/burst.xml"
    cat >"$work/host.py" <<'PY'
import sys, time
from smartcard.scard import *
reader, n, restart_at, out = sys.argv[1], int(sys.argv[2]), [int(x) for x in sys.argv[3].split(',')], sys.argv[4]
supervisor = int(open(sys.argv[5]).read())
import os, signal
seen, restarts, card, context = [], 0, None, None
deadline = time.monotonic() + 60
while (not seen or seen[-1] < n) and time.monotonic() < deadline:
    try:
        if card is None:
            rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
            assert rv == SCARD_S_SUCCESS
            rv, card, protocol = SCardConnect(context, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
            assert rv == SCARD_S_SUCCESS
        rv, response = SCardTransmit(card, protocol, [0x00, 0xB0, 0x00, 0x00, 0x00])
        assert rv == SCARD_S_SUCCESS and response[:2] == [0xCA, 0xFE], (rv, response)
        seen.append(int.from_bytes(bytes(response[2:6]), 'big'))
        if restarts < len(restart_at) and len(seen) == restart_at[restarts]:
            restarts += 1
            os.kill(supervisor, signal.SIGHUP)  # the lab restarts pcscd
    except (AssertionError, Exception):
        card = None
        time.sleep(0.1)
with open(out, 'w') as f:
    f.write('%d %d\n' % (restarts, len(seen)))
    f.write(' '.join(map(str, seen)) + '\n')
PY
    start_replay burst --report json --out "$work/burst.json" "$work/burst.xml"
    /usr/bin/python3 "$work/host.py" "$vpcd" "$n" 200,400 "$work/host.txt" "$ZELVSC_ROOT/run/pcscd-supervisor.pid" \
      2>"$work/host.err"
    end_replay burst
    [[ $replay_status -eq 0 ]] || fail "the replay across restarts ended with $replay_status: $(tail -5 "$work/burst.err")"
    [[ $(grep -c "^zelvsc-replay: connected to vpcd at $remote_ip:35963 again$" "$work/burst.err") -ge 2 ]] ||
      fail "the replay did not connect again after each restart: $(grep -v '^consumed' "$work/burst.err")"
    # Every record was consumed once, in list order; the host saw each answer
    # in order, and what it did not see is what the two restarts took in
    # flight (at most one command each).
    python3 - "$work/burst.json" "$work/host.txt" "$n" <<'PY' || fail "the counts across restarts: $(head -c 600 "$work/host.txt")"
import json, sys
r = json.load(open(sys.argv[1]))
restarts, count = map(int, open(sys.argv[2]).readline().split())
seen = list(map(int, open(sys.argv[2]).readlines()[1].split()))
n = int(sys.argv[3])
assert restarts == 2, restarts
assert r['consumed'] == n and r['notConsumed'] == 0 and r['ending'] == 'all consumed', r['consumed']
assert [x['cmdId'] for x in r['records'] if x['status'] == 'consumed'] == list(range(1, n + 1))
assert seen == sorted(set(seen)) and seen[-1] == n, seen
assert n - 2 <= len(seen) <= n, (len(seen), n)
PY
    ;;
  esac
  exit $((failures > 0))
fi

# --- what --vpcd refuses, before any connection -----------------------------
if [[ $case == arguments ]]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-vpcd-test.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  five=$src/examples/five-commands.xml
  python3 - "$work/long.xml" <<'PY'
import sys
data = ' '.join(['00'] * 65534 + ['90', '00'])
open(sys.argv[1], 'w').write('<ListCmd><DataInfo><CmdId>7</CmdId><DataType>0</DataType><Data>%s</Data>'
                             '<Description>long</Description></DataInfo></ListCmd>' % data)
PY
  failures=0
  # Each line: the expected status, a text standard error must hold, the
  # arguments (no network: a namespace of its own).
  while IFS='|' read -r expected text args; do
    # shellcheck disable=SC2086
    unshare --net /bin/sh -c 'ip link set lo up && exec "$@"' vpcd-args "$replay" $args >"$work/out" 2>"$work/err"
    status=$?
    if [[ $status -ne $expected ]] || ! grep -qF -- "$text" "$work/err"; then
      echo "FAIL: zelvsc-replay $args: status $status (expected $expected): $(head -3 "$work/err")" >&2
      failures=$((failures + 1))
    fi
  done <<CASES
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "host:0"|--vpcd host:0 $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "host:65536"|--vpcd host:65536 $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "host:"|--vpcd host: $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not ":35963"|--vpcd :35963 $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "::1"|--vpcd ::1 $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "[::1"|--vpcd [::1 $five
2|--vpcd wants HOST or HOST:PORT (port 1 to 65535), not "[::1]35963"|--vpcd [::1]35963 $five
2|--vpcd needs a value|--vpcd
2|--keep-card goes with a virtual reader|--keep-card --vpcd 127.0.0.1 $five
2|vpcd's host no-such-host.invalid cannot be found|--vpcd no-such-host.invalid $five
2|record 00000007 holds 65536 bytes, more than vpcd carries (65535)|--vpcd 127.0.0.1 $work/long.xml
1|vpcd at [::1]:9 does not answer (Connection refused)|--vpcd [::1]:9 --timeout 0.5 $five
1|does not answer (Connection refused)|--vpcd 127.0.0.1:9 --timeout 0.5 $five
CASES
  exit $((failures > 0))
fi

# --- the namespaces ----------------------------------------------------------
for need in ip unshare opensc-tool scriptor python3; do
  command -v "$need" >/dev/null || { echo "FAIL: $need is missing (scripts/deps.txt)" >&2; exit 1; }
done
vpcd_lib=$(ls /usr/lib/pcsc/drivers/serial/libifdvpcd.so* 2>/dev/null | head -1)
[[ -n $vpcd_lib ]] || { echo "FAIL: vsmartcard-vpcd is not installed (scripts/deps.txt)" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "FAIL: the network namespaces need root" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-vpcd-test.XXXXXX")
tag=$$
remote_ns=zvpcd-remote-$tag card_ns=zvpcd-card-$tag
source "$src/tests/support/shell/netns_pair.sh"
cleanup() {
  netns_pair_remove "$remote_ns" "$card_ns"
  rm -rf "$work"
}
trap cleanup EXIT
netns_pair_make "$remote_ns" "$card_ns" "zv$tag" "$remote_ip" "$card_ip" ||
  { echo "FAIL: the network namespaces could not be made" >&2; exit 1; }
mkdir -p "$work/nodev" "$work/noroot"

show_logs() {
  local f
  for f in "$work"/*.err "$work"/*.txt "$work"/*.log "$work"/logs/*.log; do
    [[ -f $f ]] && { echo "--- $f"; grep -v '^consumed' "$f" | tail -20; }
  done >&2
}

case $case in
clients | restart)
  cp "$vpcd_lib" "$work/libifdvpcd.so"
  printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
    "$work/libifdvpcd.so" >"$work/vpcd.conf"
  ip netns exec "$remote_ns" env ZELVSC_LAB_READER_CONF="$work/vpcd.conf" \
    "$src/scripts/lab" --build "$build" --readers 1 --logs "$work/logs" -- "$0" "$src" "$build" --inner "$case" "$work" "$card_ns"
  status=$?
  ((status == 0)) || show_logs
  exit "$status"
  ;;
hostile)
  ip netns exec "$remote_ns" python3 "$(dirname "$0")/hostile_peer.py" "$replay" "$card_ns" "$remote_ip" "$work"
  ;;
*)
  echo "FAIL: no case $case" >&2
  exit 2
  ;;
esac
