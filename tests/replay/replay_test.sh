#!/usr/bin/env bash
# zelvsc-replay as a test job runs it: in a lab (scripts/lab) with the real
# zelvscd, pcscd and scriptor as the host program.
#
#   replay_test.sh SOURCE BUILD CASE
set -euo pipefail
src=$1 build=$2 case=$3
bin=$build/bin
replay=$bin/zelvsc-replay
lab=$src/scripts/lab
five=$src/examples/five-commands.xml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH=$PATH:/usr/sbin

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.txt "$work"/*.log; do [[ -e $f ]] && { echo "--- $f"; cat "$f"; }; done >&2; exit 1; }

# The commands of the example host script, one per line, as scriptor sends them.
grep -E '^[0-9A-F]{2}( [0-9A-F]{2})*$' "$src/examples/five-commands.scriptor" >"$work/commands"
[[ $(wc -l <"$work/commands") -eq 5 ]] || fail "the example script has not five commands"

# The host: waits until zelvsc-replay has the card in and the records queued,
# then runs scriptor with the script it is given.
cat >"$work/host.sh" <<'HOST'
#!/bin/sh
log=$1 script=$2
i=0
until grep -q '^zelvsc-replay: monitoring' "$log"; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "host: zelvsc-replay did not start" >&2; exit 3; }
  sleep 0.05
done
exec scriptor "$script"
HOST
chmod +x "$work/host.sh"

case $case in
consumed)
  # The five records of the example, consumed by scriptor's five commands;
  # the JUnit report names the command that consumed each.
  status=0
  "$lab" -- sh -c "'$replay' --timeout 30 --report junit --out '$work/report.xml' '$five' 2>'$work/replay.log' &
                   '$work/host.sh' '$work/replay.log' '$src/examples/five-commands.scriptor' >'$work/host.txt' 2>&1
                   wait \$!" || status=$?
  [[ $status -eq 0 ]] || fail "exit status $status, not 0"
  python3 - "$work/report.xml" "$work/commands" <<'PY' || fail "the JUnit report"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
commands = [line.strip() for line in open(sys.argv[2])]
cases = root.findall('./testsuite/testcase')
assert root.tag == 'testsuites', root.tag
assert len(cases) == 5, len(cases)
suite = root.find('testsuite')
assert suite.get('tests') == '5' and suite.get('failures') == '0' and suite.get('skipped') == '0', suite.attrib
for i, (case, command) in enumerate(zip(cases, commands), 1):
    assert case.find('failure') is None and case.find('skipped') is None, case.attrib
    assert case.get('name').startswith('%08d ' % i), case.get('name')
    assert case.find('system-out').text == command, (case.find('system-out').text, command)
PY
  grep -q '^5 of 5 records consumed (all consumed, ' "$work/replay.log" || fail "no summary"
  # Plain lines when standard error is no terminal, one per record.
  [[ $(grep -c '^consumed 0000000[1-5] \[' "$work/replay.log") -eq 5 ]] || fail "not five progress lines"
  ;;
missing)
  # A host that sends only the first three commands: after the timeout the
  # last two records are listed as not consumed.
  sed -n '1,/^00 B0 00 00 05$/p' "$src/examples/five-commands.scriptor" >"$work/three.scriptor"
  [[ $(grep -cE '^[0-9A-F]{2} ' "$work/three.scriptor") -eq 3 ]] || fail "the three-command script"
  status=0
  "$lab" -- sh -c "'$replay' --timeout 2 --report json --out '$work/report.json' '$five' 2>'$work/replay.log' &
                   '$work/host.sh' '$work/replay.log' '$work/three.scriptor' >'$work/host.txt' 2>&1
                   wait \$!" || status=$?
  [[ $status -eq 1 ]] || fail "exit status $status, not 1"
  grep -q '^3 of 5 records consumed (timeout' "$work/replay.log" || fail "no summary of 3 of 5"
  grep -qx 'not consumed: 00000004  Verify PIN: wrong, 2 tries left' "$work/replay.log" || fail "record 4 not listed"
  grep -qx 'not consumed: 00000005  Get challenge: 8 bytes' "$work/replay.log" || fail "record 5 not listed"
  [[ $(grep -c '^not consumed:' "$work/replay.log") -eq 2 ]] || fail "more than two listed"
  python3 - "$work/report.json" "$work/commands" <<'PY' || fail "the JSON report"
import json, sys
report = json.load(open(sys.argv[1]))
commands = [line.strip() for line in open(sys.argv[2])]
records = report['records']
assert [r['cmdId'] for r in records] == [1, 2, 3, 4, 5], records
assert [r['status'] for r in records] == ['consumed'] * 3 + ['not consumed'] * 2, records
assert [r['command'] for r in records] == commands[:3] + [None, None], records
assert all(r['time'] for r in records[:3]) and records[3]['time'] is None, records
assert report['ending'] == 'timeout' and report['consumed'] == 3, report
PY
  ;;
reports)
  # Two records of one id and one without data: the host's two commands
  # consume the two of id 1 in list order, the one without data is reported
  # as not handed over (it counts for nothing), and texts that XML and JSON
  # must escape arrive intact in both reports.
  printf '%s' '<?xml version="1.0" encoding="UTF-8"?>
<ListCmd><DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>90 00</Data><Description>&lt;A &amp; "B"&gt; \ end</Description></DataInfo><DataInfo><CmdId>2</CmdId><DataType>0</DataType><Data></Data><Description>no data</Description></DataInfo><DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>6A 82</Data><Description>second of id 1</Description></DataInfo></ListCmd>' >"$work/odd.xml"
  printf 'reset\n00 A4 00 00 02 3F 00\n00 B0 00 00 01\n' >"$work/two.scriptor"
  for form in junit json; do
    status=0
    "$lab" -- sh -c "'$replay' --timeout 30 --report $form --out '$work/report.$form' '$work/odd.xml' 2>'$work/replay.log' &
                     '$work/host.sh' '$work/replay.log' '$work/two.scriptor' >'$work/host.txt' 2>&1
                     wait \$!" || status=$?
    [[ $status -eq 0 ]] || fail "$form: exit status $status, not 0"
  done
  grep -q '^2 of 2 records consumed (all consumed, .*; 1 without data, not handed over$' "$work/replay.log" ||
    fail "the summary"
  python3 - "$work/report.junit" "$work/report.json" <<'PY' || fail "the reports"
import json, sys, xml.etree.ElementTree as ET
cases = ET.parse(sys.argv[1]).getroot().findall('./testsuite/testcase')
assert [c.get('name') for c in cases] == ['00000001 <A & "B"> \\ end', '00000002 no data',
                                          '00000001 second of id 1'], [c.get('name') for c in cases]
assert cases[0].find('system-out').text == '00 A4 00 00 02 3F 00'
assert cases[1].find('skipped') is not None and cases[1].find('system-out') is None
assert cases[2].find('system-out').text == '00 B0 00 00 01'
records = json.load(open(sys.argv[2]))['records']
assert [r['description'] for r in records] == ['<A & "B"> \\ end', 'no data', 'second of id 1'], records
assert [r['status'] for r in records] == ['consumed', 'not handed over', 'consumed'], records
assert [r['command'] for r in records] == ['00 A4 00 00 02 3F 00', None, '00 B0 00 00 01'], records
PY
  ;;
not_a_list)
  # Files that give no record: each an error naming the file, before the
  # driver is asked (no lab needed).
  printf '<?xml version="1.0"?>\n<html><body>no list</body></html>\n' >"$work/page.xml"
  head -c 3000 /dev/urandom >"$work/noise.xml"
  : >"$work/empty.xml"
  mkfifo "$work/fifo.xml"
  for file in "$work/page.xml" "$work/noise.xml" "$work/empty.xml" "$work/missing.xml" "$work/fifo.xml" "$work"; do
    status=0
    timeout 10 "$replay" "$file" >"$work/out.log" 2>"$work/err.log" || status=$?
    [[ $status -eq 2 ]] || fail "$file: exit status $status, not 2"
    grep -qF "zelvsc-replay: $file: " "$work/err.log" || fail "$file: the message does not name the file"
    [[ ! -s $work/out.log ]] || fail "$file: a report was written"
  done
  ;;
no_daemon)
  # No zelvscd: the driver cannot be used.
  mkdir -p "$work/root/dev"
  status=0
  ZELVSC_ROOT=$work/root ZELVSC_DEVDIR=$work/root/dev timeout 20 "$replay" "$five" >"$work/out.log" 2>"$work/err.log" ||
    status=$?
  [[ $status -eq 2 ]] || fail "exit status $status, not 2"
  grep -q 'zelvsc-replay: the driver does not answer' "$work/err.log" || fail "no message about the driver"
  ;;
no_reader)
  status=0
  "$lab" --readers 1 -- "$replay" --reader 1 "$five" >"$work/out.log" 2>"$work/err.log" || status=$?
  [[ $status -eq 2 ]] || fail "exit status $status, not 2"
  grep -qx 'zelvsc-replay: there is no virtual reader 1 (the driver lists 1)' "$work/err.log" || fail "no message"
  ;;
signal)
  # SIGTERM and SIGINT end the run cleanly: monitoring stopped, the report
  # written, the records listed as not consumed, and the card ejected (a host
  # run afterwards finds no card).
  for sig in TERM INT; do
    status=0
    # The log of the round before must not pass for this one's: the shell
    # truncates it only once the replay's process runs, and a signal sent
    # before the replay catches it is lost (a background job of sh ignores
    # SIGINT).
    rm -f "$work/replay.log"
    "$lab" -- sh -c "'$replay' --out '$work/report.txt' '$five' 2>'$work/replay.log' & pid=\$!
                     i=0; until grep -q '^zelvsc-replay: monitoring' '$work/replay.log'; do
                       i=\$((i + 1)); [ \$i -lt 200 ] || exit 3; sleep 0.05; done
                     kill -$sig \$pid; wait \$pid; echo \$? >'$work/replay.status'
                     scriptor '$src/examples/five-commands.scriptor' >'$work/after.txt' 2>&1; true" || status=$?
    [[ $status -eq 0 ]] || fail "$sig: lab status $status"
    [[ $(cat "$work/replay.status") -eq 1 ]] || fail "$sig: exit status $(cat "$work/replay.status"), not 1"
    grep -q '^0 of 5 records consumed (signal' "$work/replay.log" || fail "$sig: no summary"
    [[ $(grep -c '^not consumed:' "$work/replay.log") -eq 5 ]] || fail "$sig: not five listed"
    [[ $(grep -c '  not consumed ' "$work/report.txt") -eq 5 ]] || fail "$sig: the report"
    ! grep -q '^< OK: ' "$work/after.txt" || fail "$sig: the card was left in"
  done
  ;;
arguments)
  for args in "" "--report xml $five" "--timeout -1 $five" "--timeout x $five" "--reader a $five" \
              "--atr 3G $five" "--frobnicate $five" "$five $five" "--out"; do
    status=0
    # shellcheck disable=SC2086
    timeout 10 "$replay" $args >"$work/out.log" 2>"$work/err.log" || status=$?
    [[ $status -eq 2 ]] || fail "'$args': exit status $status, not 2"
    grep -q '^zelvsc-replay: ' "$work/err.log" || fail "'$args': no message"
  done
  # Without --atr the ATR is the one the Load card dialog stored, checked the same way.
  mkdir -p "$work/root/registry"
  long=$(printf '3B %.0s' {1..34})
  printf 'ZELVSC REGISTRY HIVE 1\n[SOFTWARE\\Zelnora\\ZelVirtualSmartCard]\n"Atr"=sz:"%s"\n' "${long% }" \
    >"$work/root/registry/machine.hive"
  status=0
  ZELVSC_ROOT=$work/root timeout 10 "$replay" "$five" >"$work/out.log" 2>"$work/err.log" || status=$?
  [[ $status -eq 2 ]] || fail "a stored ATR of 34 bytes: exit status $status, not 2"
  grep -q "^zelvsc-replay: the ATR \"${long% }\" is not 1 to 33 bytes" "$work/err.log" || fail "the stored ATR was not read"
  "$replay" --help >"$work/help.txt"
  grep -q '^usage: zelvsc-replay \[--reader N\]' "$work/help.txt" || fail "--help"
  ;;
*) echo "unknown case $case" >&2; exit 2 ;;
esac
echo "ok: $case"
