#!/usr/bin/env bash
# Sessions of real hosts recorded with zelvsc-record through vsmartcard's
# vicc card (vpcd loaded into the lab's pcscd, everything in a private network
# namespace), then replayed by zelvsc-replay with vicc stopped:
#  - a pyscard session replayed with --match to a host that sends the
#    commands in another order, adds a probe and sends a recorded-twice
#    command at other places, one record's Description edited to a wildcard:
#    each command gets its recorded answer, the probe the chosen status word,
#    listed as unexpected in the text, JSON and JUnit reports, exit status 1;
#  - strict replays of opensc-tool -n and pkcs15-tool -D sessions give the
#    recorded output byte for byte;
#  - a warm reset (SCardReconnect, SCARD_RESET_CARD) resets the real card,
#    is recorded and replays, strict and with --match;
#  - --match refuses a trace whose record holds no command, naming it.
#
#   match_vicc_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail

if [[ ${1:-} == --inner ]]; then
  shift
  work=$1 build=$2
  failures=0
  source "$(dirname "$0")/../support/shell/vicc_lab.sh"
  real="Virtual PCD 00 00"
  virt="Zelnora Virtual Card Reader 0 00 00"
  replay=$build/bin/zelvsc-replay
  start_vicc() { vicc_start "$real"; wait_for 50 card_free "$real"; }
  stop_vicc() { vicc_stop "$real"; }
  # Records with the real card: zelvsc-record runs while HOST... runs, then
  # is ended with SIGINT and must save.
  record() {  # TRACE HOST...
    local trace=$1 rec status
    shift
    "$build/bin/zelvsc-record" --through "$real" --reader 0 --out "$trace" >"$trace.out" 2>"$trace.err" &
    rec=$!
    wait_for 100 card_in "$virt" || fail "no relayed card for $trace"
    "$@"
    kill -INT "$rec"; wait "$rec"; status=$?
    [[ $status -eq 0 ]] || fail "zelvsc-record ended with $status for $trace: $(cat "$trace.err")"
    wait_for 30 no_card_in "$virt" || fail "the virtual card stayed after recording $trace"
  }
  # Replays TRACE with zelvsc-replay OPTIONS... while HOST... runs once the
  # run has started; the replay's status in $replay_status.
  replay_with() {  # TRACE "OPTIONS" HOST...
    local trace=$1 options=$2 pid
    shift 2
    : >"$trace.replay.err"
    # shellcheck disable=SC2086
    "$replay" $options --timeout 60 "$trace" >"$trace.replay.out" 2>"$trace.replay.err" &
    pid=$!
    wait_for 100 grep -q '^zelvsc-replay: monitoring' "$trace.replay.err" ||
      fail "the replay of $trace did not start: $(cat "$trace.replay.err")"
    wait_for 50 card_in "$virt" || fail "no card for the replay of $trace"
    "$@"
    wait "$pid"; replay_status=$?
  }

  # The pyscard host: sends the commands of a file (one a line, hex; RESET
  # a warm reset, SCardReconnect with SCARD_RESET_CARD), prints each command
  # and its response (for RESET the ATR after it), one pair a line.
  cat >"$work/host.py" <<'PY'
import sys
from smartcard.scard import *
from smartcard.util import toBytes, toHexString
rv, context = SCardEstablishContext(SCARD_SCOPE_USER)
rv, card, protocol = SCardConnect(context, sys.argv[1], SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
assert rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv)
with open(sys.argv[3], 'w') as out:
    for line in open(sys.argv[2]):
        line = line.strip()
        if not line:
            continue
        if line == 'RESET':
            rv, protocol = SCardReconnect(card, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_RESET_CARD)
            assert rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv)
            rv, reader, state, protocol, atr = SCardStatus(card)
            out.write('RESET|%s\n' % toHexString(atr))
            continue
        rv, response = SCardTransmit(card, protocol, toBytes(line))
        assert rv == SCARD_S_SUCCESS, SCardGetErrorMessage(rv)
        out.write('%s|%s\n' % (toHexString(toBytes(line)), toHexString(response)))
SCardDisconnect(card, SCARD_LEAVE_CARD)
PY
  host() { /usr/bin/python3 "$work/host.py" "$virt" "$1" "$2"; }

  # --- a pyscard session, replayed with --match to a changed host ----------
  start_vicc
  printf '%s\n' "00 A4 00 0C 02 3F 00" "00 B0 00 00 04" "00 20 00 00 04 31 31 31 31" "00 84 00 00 08" \
    "00 A4 00 0C 02 3F 00" "00 20 00 00 04 39 39 39 39" >"$work/session.txt"
  atr=$(opensc-tool -r "$real" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ')
  wait_for 50 card_free "$real"
  record "$work/py.xml" host "$work/session.txt" "$work/py-recorded.txt"
  stop_vicc
  # The card's ATR travels in the trace, and the list reader still reads the
  # six records.
  grep -q "<ListCmd [^>]*><Atr>$atr</Atr><DataInfo>" "$work/py.xml" || fail "the trace holds no Atr $atr: $(head -c 400 "$work/py.xml")"
  mapfile -t rec < <(cut -d'|' -f2 "$work/py-recorded.txt")
  [[ ${#rec[@]} -eq 6 && ${rec[0]} == "90 00" && ${rec[3]} == *"90 00" ]] ||
    fail "the recorded session is not what vicc answers: ${rec[*]}"
  # A test engineer's edit: record 3 answers VERIFY with any PIN.
  sed -i 's|<Description>00 20 00 00 04 31 31 31 31</Description>|<Description>00 20 00 00 04 *</Description>|' \
    "$work/py.xml"
  grep -q '<Description>00 20 00 00 04 \*</Description>' "$work/py.xml" || fail "the Description to edit is not there"
  # The changed host: another order, a probe, the recorded-twice SELECT at
  # other places, a PIN the recording never saw for the wildcard record.
  printf '%s\n' "00 84 00 00 08" "00 A4 00 0C 02 3F 00" "80 CA 9F 7F 00" "00 20 00 00 04 32 32 32 32" \
    "00 A4 00 0C 02 3F 00" "00 B0 00 00 04" "00 20 00 00 04 39 39 39 39" >"$work/changed.txt"
  replay_with "$work/py.xml" "--match --unmatched 6D00 --report json --out $work/py.json" \
    host "$work/changed.txt" "$work/py-replayed.txt"
  [[ $replay_status -eq 1 ]] || fail "--match with an unexpected command ended with $replay_status, not 1"
  grep -q '^zelvsc-replay: monitoring .*: 6 records handed over' "$work/py.xml.replay.err" ||
    fail "the trace with its Atr was not read whole: $(cat "$work/py.xml.replay.err")"
  mapfile -t got < <(cut -d'|' -f2 "$work/py-replayed.txt")
  expect=("${rec[3]}" "${rec[0]}" "6D 00" "${rec[2]}" "${rec[4]}" "${rec[1]}" "${rec[5]}")
  [[ "${got[*]}" == "${expect[*]}" ]] || fail "--match answers '${got[*]}', expected '${expect[*]}'"
  python3 - "$work/py.json" <<'PY' || fail "the JSON report of --match: $(cat "$work/py.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert r['match'] is True and r['consumed'] == 6 and r['notConsumed'] == 0, r
assert [u['command'] for u in r['unexpected']] == ['80 CA 9F 7F 00'], r['unexpected']
commands = {x['cmdId']: x['command'] for x in r['records']}
assert commands[3] == '00 20 00 00 04 32 32 32 32' and commands[4] == '00 84 00 00 08', commands
PY
  grep -q '^unexpected: \[80 CA 9F 7F 00\]' "$work/py.xml.replay.err" ||
    fail "the summary does not list the probe: $(cat "$work/py.xml.replay.err")"
  # The same host, text and JUnit reports; the default status word.
  replay_with "$work/py.xml" "--match --report junit --out $work/py-junit.xml" \
    host "$work/changed.txt" "$work/py-replayed2.txt"
  [[ $replay_status -eq 1 ]] || fail "--match (junit) ended with $replay_status, not 1"
  [[ $(sed -n 3p "$work/py-replayed2.txt") == "80 CA 9F 7F 00|6F 00" ]] ||
    fail "the default unmatched answer: $(sed -n 3p "$work/py-replayed2.txt")"
  python3 - "$work/py-junit.xml" <<'PY' || fail "the JUnit report of --match: $(cat "$work/py-junit.xml")"
import sys, xml.etree.ElementTree as ET
suite = ET.parse(sys.argv[1]).getroot().find('testsuite')
assert suite.get('tests') == '7' and suite.get('failures') == '1', suite.attrib
failed = [c.get('name') for c in suite.iter('testcase') if c.find('failure') is not None]
assert failed == ['unexpected 1 80 CA 9F 7F 00'], failed
PY
  head -6 "$work/changed.txt" | grep -v '^80 CA' >"$work/in-order.txt"
  replay_with "$work/py.xml" "--match" host "$work/in-order.txt" "$work/py-replayed3.txt"
  [[ $replay_status -eq 1 ]] || fail "a --match run with a record left ended with $replay_status, not 1"
  grep -q '^00000006  not consumed' "$work/py.xml.replay.out" ||
    fail "the text report does not list record 6 as not consumed: $(cat "$work/py.xml.replay.out")"
  # Strict order stays the default: the changed host gets the records in list
  # order.
  replay_with "$work/py.xml" "--report text" host "$work/changed.txt" "$work/py-strict.txt"
  [[ $(cut -d'|' -f2 "$work/py-strict.txt" | head -1) == "${rec[0]}" ]] ||
    fail "the strict replay did not answer in list order: $(cat "$work/py-strict.txt")"
  ! grep -q unexpected "$work/py.xml.replay.out" || fail "a strict report lists unexpected commands"

  # --- strict replays of OpenSC sessions stay byte-identical ---------------
  for tool in "opensc-tool -n" "pkcs15-tool -D"; do
    name=${tool%% *}
    start_vicc
    atr=$(opensc-tool -r "$real" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ')
    wait_for 50 card_free "$real"
    # shellcheck disable=SC2086
    record "$work/$name.xml" sh -c "$tool --reader '$virt' >'$work/$name-recorded.txt' 2>&1"
    stop_vicc
    # shellcheck disable=SC2086
    # No --atr: the trace holds the card's ATR.
    replay_with "$work/$name.xml" "--report json --out $work/$name.json" \
      sh -c "$tool --reader '$virt' >'$work/$name-replayed.txt' 2>&1"
    [[ $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["atr"])' "$work/$name.json") == "$atr" ]] ||
      fail "the replay of $name did not use the recorded ATR $atr: $(cat "$work/$name.json")"
    [[ $replay_status -eq 0 ]] || fail "the strict replay of $tool ended with $replay_status: $(cat "$work/$name.xml.replay.err")"
    cmp -s "$work/$name-recorded.txt" "$work/$name-replayed.txt" ||
      fail "$tool replayed differs: $(diff "$work/$name-recorded.txt" "$work/$name-replayed.txt")"
    [[ -s $work/$name-recorded.txt ]] || fail "$tool printed nothing"
  done

  # --- a warm reset is recorded and replayed -------------------------------
  start_vicc
  # VERIFY with a wrong PIN, the reset, then READ BINARY: vicc's answers
  # after the reset are those of a fresh card.
  printf '%s\n' "00 A4 00 0C 02 3F 00" "00 20 00 00 04 31 31 31 31" RESET "00 20 00 00 04 31 31 31 31" \
    "00 B0 00 00 04" >"$work/reset-session.txt"
  record "$work/reset.xml" host "$work/reset-session.txt" "$work/reset-recorded.txt"
  stop_vicc
  [[ $(sed -n 3p "$work/reset-recorded.txt") == "RESET|$atr" ]] ||
    fail "the host's reset did not give the real card's ATR: $(cat "$work/reset-recorded.txt")"
  grep -q "<DataInfo><CmdId>3</CmdId><DataType>2</DataType><Data>$atr</Data><Description>RESET</Description></DataInfo>" \
    "$work/reset.xml" || fail "the reset is not recorded: $(cat "$work/reset.xml")"
  grep -q "^3 > RESET" "$work/reset.xml.out" || fail "the reset was not printed: $(cat "$work/reset.xml.out")"
  for options in "--report json --out $work/reset.json" "--match --report json --out $work/reset.json"; do
    replay_with "$work/reset.xml" "$options" host "$work/reset-session.txt" "$work/reset-replayed.txt"
    [[ $replay_status -eq 0 ]] || fail "the replay ($options) of a reset ended with $replay_status"
    cmp -s "$work/reset-recorded.txt" "$work/reset-replayed.txt" ||
      fail "the replay ($options) across a reset differs: $(diff "$work/reset-recorded.txt" "$work/reset-replayed.txt")"
    python3 - "$work/reset.json" <<'PY' || fail "the report ($options) of a reset: $(cat "$work/reset.json")"
import json, sys
r = json.load(open(sys.argv[1]))
assert [x['status'] for x in r['records']] == ['consumed', 'consumed', 'reset', 'consumed', 'consumed'], r['records']
PY
  done
  # With --match the commands after the reset may come in another order.
  printf '%s\n' "00 A4 00 0C 02 3F 00" RESET "00 B0 00 00 04" "00 20 00 00 04 31 31 31 31" \
    "00 20 00 00 04 31 31 31 31" >"$work/reset-changed.txt"
  replay_with "$work/reset.xml" "--match" host "$work/reset-changed.txt" "$work/reset-replayed2.txt"
  [[ $replay_status -eq 0 ]] || fail "--match across a reset ended with $replay_status"
  mapfile -t rrec < <(cut -d'|' -f2 "$work/reset-recorded.txt")
  expect=("${rrec[0]}" "$atr" "${rrec[4]}" "${rrec[1]}" "${rrec[3]}")
  mapfile -t got < <(cut -d'|' -f2 "$work/reset-replayed2.txt")
  [[ "${got[*]}" == "${expect[*]}" ]] || fail "--match across a reset answers '${got[*]}', expected '${expect[*]}'"

  # --- a record without a command is refused by --match --------------------
  sed 's|<Description>00 B0 00 00 04</Description>|<Description>read it</Description>|' "$work/py.xml" >"$work/nocmd.xml"
  "$replay" --match "$work/nocmd.xml" >"$work/nocmd.out" 2>"$work/nocmd.err"; status=$?
  [[ $status -eq 2 ]] || fail "--match of a record without a command ended with $status"
  grep -q 'record 00000002 holds no command in its Description ("read it")' "$work/nocmd.err" ||
    fail "the refusal does not name the record: $(cat "$work/nocmd.err")"
  "$replay" --unmatched 6A82 "$work/py.xml" >/dev/null 2>"$work/alone.err"; status=$?
  [[ $status -eq 2 ]] && grep -q -- '--unmatched goes with --match' "$work/alone.err" ||
    fail "--unmatched without --match: $status $(cat "$work/alone.err")"
  "$replay" --match --unmatched 6A8 "$work/py.xml" >/dev/null 2>"$work/bad.err"; status=$?
  [[ $status -eq 2 ]] && grep -q -- '--unmatched wants a status word' "$work/bad.err" ||
    fail "--unmatched 6A8: $status $(cat "$work/bad.err")"

  exit $((failures > 0))
fi

source "$1/tests/support/shell/vicc_lab.sh"
vicc_lab_main "$1" "$2" "$0" match pkcs15-tool
