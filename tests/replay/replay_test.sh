#!/usr/bin/env bash
# zelvsc-replay as a test job runs it: in a lab (scripts/lab) with the real
# zelvscd, pcscd and scriptor as the host program.
#
#   replay_test.sh SOURCE BUILD CASE
set -euo pipefail
src=$1 build=$2 case=$3
bin=$build/bin
replay=$bin/zelvsc-replay
five=$src/examples/five-commands.xml
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PATH=$PATH:/usr/sbin

# The lab of this build: its daemon, plugin and installer are those the test
# belongs to (a sanitizer build among them), wherever the tree's other builds are.
lab() { "$src/scripts/lab" --build "$build" "$@"; }

# The logs first, each cut to its last 40 lines (a burst's lists run to
# 100,000), and the reason last, where a reader of the output's tail sees it.
fail() {
  local f
  for f in "$work"/*.txt "$work"/*.log; do
    [[ -e $f ]] && { echo "--- $f ($(wc -l <"$f") lines)"; tail -n 40 "$f"; }
  done >&2
  echo "FAIL: $*" >&2
  exit 1
}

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

# A trace of N records whose data tell the host which record answered: record
# i answers CA FE, i in four bytes, 90 00.
burst_trace() { python3 "$src/tests/support/burst_trace.py" "$1" "$2"; }  # N FILE

# The burst host (pyscard): waits for zelvsc-replay's card, then sends
# commands as fast as it can and counts the answers that carry a record, which
# must come in list order. After AFTER record answers it starts ACTION on a
# thread of its own (a signal to zelvsc-replay, or a stall of the daemon) and
# goes on sending until an answer carries no record, or the card is gone.
# It writes the count to OUT. With BURST_RATE in its environment it sends no
# faster than that many commands a second: a fast machine would otherwise
# consume a list of any length before a timeout.
cat >"$work/burst.py" <<'HOST'
import os, signal, sys, threading, time
from smartcard.System import readers
log, out, after, action = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
for _ in range(400):
    if os.path.exists(log) and 'zelvsc-replay: monitoring' in open(log, errors='replace').read():
        break
    time.sleep(0.025)
else:
    sys.exit('burst: zelvsc-replay did not start')
# An action that cannot be done would leave the run to burst through every
# record: say so at once instead.
if action[0] not in ('none', 'signal', 'stall') or len(action) != {'none': 1, 'signal': 3, 'stall': 3}[action[0]] \
        or not all(a.isdigit() for a in action[1 if action[0] == 'stall' else 2:]):
    sys.exit('burst: cannot do %r' % (action,))
connection = readers()[0].createConnection()
connection.connect()
rate = float(os.environ.get('BURST_RATE', '0'))
start = time.monotonic()

def act():
    what = action[0]
    if what == 'signal':  # signal PID
        os.kill(int(action[2]), getattr(signal, 'SIG' + action[1]))
    elif what == 'stall':  # stall DAEMON-PID REPLAY-PID: stop the daemon, interrupt, resume
        daemon, replay = int(action[1]), int(action[2])
        os.kill(daemon, signal.SIGSTOP)
        time.sleep(0.3)
        os.kill(replay, signal.SIGINT)
        time.sleep(1.0)
        os.kill(daemon, signal.SIGCONT)

count = 0
try:
    while True:
        data, sw1, sw2 = connection.transmit([0x00, 0xB0, 0x00, 0x00, 0x00])
        if data[:2] != [0xCA, 0xFE] or (sw1, sw2) != (0x90, 0x00):
            break
        index = int.from_bytes(bytes(data[2:6]), 'big')
        if index != count + 1:
            sys.exit('burst: record %d answered after %d' % (index, count))
        count += 1
        if rate and count % 64 == 0:
            ahead = count / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)
        if count == after and action[0] != 'none':
            threading.Thread(target=act).start()
except Exception as error:  # the card was ejected
    print('burst: %s' % error, file=sys.stderr)
open(out, 'w').write('%d\n' % count)
HOST

# The report's consumed records, which must be records 1..K in list order,
# against the host's count K.
check_burst() {  # REPORT.json HOST-COUNT-FILE N
  python3 - "$@" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
host = int(open(sys.argv[2]).read())
n = int(sys.argv[3])
records = report['records']
consumed = [r['cmdId'] for r in records if r['status'] == 'consumed']
assert len(records) == n, len(records)
assert consumed == list(range(1, host + 1)), 'host got %d answers, the report has %d consumed (%s...)' % (
    host, len(consumed), consumed[:3])
assert report['consumed'] == host and report['notConsumed'] == n - host, report['consumed']
assert 0 < host < n, host
PY
}

case $case in
consumed)
  # The five records of the example, consumed by scriptor's five commands;
  # the JUnit report names the command that consumed each.
  status=0
  lab -- sh -c "'$replay' --timeout 30 --report junit --out '$work/report.xml' '$five' 2>'$work/replay.log' &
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
  lab -- sh -c "'$replay' --timeout 2 --report json --out '$work/report.json' '$five' 2>'$work/replay.log' &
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
  # must escape arrive intact in both reports. The trace's name is not UTF-8
  # and a description holds control characters (a raw one, as the manager
  # writes them, and DEL, C1): both reports still parse,
  # with U+FFFD for each byte that is no UTF-8 (the class name too), and in
  # JUnit for U+FFFE, which XML cannot carry either.
  odd=$work/odd$'\xe9\xff\xef\xbf\xbe'.xml
  printf '%s' '<?xml version="1.0" encoding="UTF-8"?>
<ListCmd><DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>90 00</Data><Description>&lt;A &amp; "B"&gt; \ end</Description></DataInfo><DataInfo><CmdId>2</CmdId><DataType>0</DataType><Data></Data><Description>no data</Description></DataInfo><DataInfo><CmdId>1</CmdId><DataType>0</DataType><Data>6A 82</Data><Description>second of id 1 '$'\x01''&#x7F;é&#x81;</Description></DataInfo></ListCmd>' >"$odd"
  printf 'reset\n00 A4 00 00 02 3F 00\n00 B0 00 00 01\n' >"$work/two.scriptor"
  for form in junit json; do
    rm -f "$work/replay.log"  # the host waits for this run's line, not the last one's
    status=0
    lab -- sh -c "'$replay' --timeout 30 --report $form --out '$work/report.$form' '$odd' 2>'$work/replay.log' &
                     '$work/host.sh' '$work/replay.log' '$work/two.scriptor' >'$work/host.txt' 2>&1
                     wait \$!" || status=$?
    [[ $status -eq 0 ]] || fail "$form: exit status $status, not 0"
  done
  grep -q '^2 of 2 records consumed (all consumed, .*; 1 without data, not handed over$' "$work/replay.log" ||
    fail "the summary"
  python3 - "$work/report.junit" "$work/report.json" "$work" <<'PY' || fail "the reports"
import json, sys, xml.etree.ElementTree as ET
trace = sys.argv[3] + '/odd\ufffd\ufffd\ufffe.xml'
root = ET.parse(sys.argv[1]).getroot()
assert root.find('testsuite').get('name') == trace.replace('\ufffe', '\ufffd'), root.find('testsuite').get('name')
cases = root.findall('./testsuite/testcase')
assert [c.get('name') for c in cases] == ['00000001 <A & "B"> \\ end', '00000002 no data',
                                          '00000001 second of id 1 ?\x7f\xe9\x81'], [c.get('name') for c in cases]
assert {c.get('classname') for c in cases} == {'odd\ufffd\ufffd\ufffd'}, cases[0].get('classname')
assert cases[0].find('system-out').text == '00 A4 00 00 02 3F 00'
assert cases[1].find('skipped') is not None and cases[1].find('system-out') is None
assert cases[2].find('system-out').text == '00 B0 00 00 01'
report = json.load(open(sys.argv[2], encoding='utf-8'))
assert report['trace'] == trace, report['trace']
records = report['records']
assert [r['description'] for r in records] == ['<A & "B"> \\ end', 'no data',
                                               'second of id 1 \x01\x7f\xe9\x81'], records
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
  # A file that is not well-formed says where: line and column, as an
  # editor counts them; its records before the fault are played, with a word.
  printf '<?xml version="1.0"?>\n<ListCmd>\n  <DataInfo><CmdId>1</CmdId></Data>\n</ListCmd>\n' >"$work/broken.xml"
  printf '<ListCmd>\n<DataInfo><CmdId>1</CmdId><Data>90 00</Data></DataInfo>\n<DataInfo><Data>90 00</Dat>' \
    >"$work/cut.xml"
  mkdir -p "$work/root/dev"
  for file in empty broken cut; do
    status=0
    ZELVSC_ROOT=$work/root ZELVSC_DEVDIR=$work/root/dev timeout 10 "$replay" "$work/$file.xml" \
      >"$work/out.log" 2>"$work/err.log" || status=$?
    [[ $status -eq 2 ]] || fail "$file: exit status $status, not 2"
    case $file in
      empty) want="zelvsc-replay: $work/empty.xml: not well-formed at line 1, column 1" ;;
      broken) want="zelvsc-replay: $work/broken.xml: not well-formed at line 3, column 31" ;;
      cut) want="zelvsc-replay: $work/cut.xml: not well-formed at line 3, column 24; the record before it is played" ;;
    esac
    grep -qxF "$want" "$work/err.log" || fail "$file: $(cat "$work/err.log")"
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
  lab --readers 1 -- "$replay" --reader 1 "$five" >"$work/out.log" 2>"$work/err.log" || status=$?
  [[ $status -eq 2 ]] || fail "exit status $status, not 2"
  grep -qx 'zelvsc-replay: there is no virtual reader 1 (the driver lists 1)' "$work/err.log" || fail "no message"
  ;;
signal)
  # SIGTERM and SIGINT end the run cleanly: monitoring stopped, the report
  # written, the records listed as not consumed, the card ejected (a host
  # run afterwards finds no card), and the exit status 128 + the signal's
  # number, so that a job tells an interrupt from records not consumed.
  for sig in TERM INT; do
    rm -f "$work/replay.log"  # its "monitoring" line is the last run's
    status=0
    lab -- sh -c "'$replay' --out '$work/report.txt' '$five' 2>'$work/replay.log' & pid=\$!
                     i=0; until grep -q '^zelvsc-replay: monitoring' '$work/replay.log'; do
                       i=\$((i + 1)); [ \$i -lt 200 ] || exit 3; sleep 0.05; done
                     kill -$sig \$pid; wait \$pid; echo \$? >'$work/replay.status'
                     scriptor '$src/examples/five-commands.scriptor' >'$work/after.txt' 2>&1; true" || status=$?
    [[ $status -eq 0 ]] || fail "$sig: lab status $status"
    want=$((128 + $(kill -l "$sig")))
    [[ $(cat "$work/replay.status") -eq $want ]] || fail "$sig: exit status $(cat "$work/replay.status"), not $want"
    grep -q '^0 of 5 records consumed (signal' "$work/replay.log" || fail "$sig: no summary"
    [[ $(grep -c '^not consumed:' "$work/replay.log") -eq 5 ]] || fail "$sig: not five listed"
    [[ $(grep -c '  not consumed ' "$work/report.txt") -eq 5 ]] || fail "$sig: the report"
    ! grep -q '^< OK: ' "$work/after.txt" || fail "$sig: the card was left in"
  done
  ;;
burst_INT | burst_TERM | burst_timeout | burst_stall | burst_daemon)
  # A host that sends as fast as it can while the run ends under it (a
  # signal, the timeout, a signal while the daemon stalls and the plugin
  # answers from its ring): the report, the summary and the exit status hold
  # exactly the records whose answers the host got.
  n=50000
  ending=${case#burst_}
  form=json timeout= rate=0
  case $ending in
    INT) after=200 action="signal INT \$pid" want=130 summary=signal ;;
    TERM) after=1000 action="signal TERM \$pid" want=143 summary=signal ;;
    # 4 s, so that a host slowed by a loaded machine still bursts for most
    # of it; at most 12,500 commands a second (about this machine's own pace
    # idle), so that the records outlast the timeout and a slow stop.
    timeout) after=0 action=none want=1 summary=timeout timeout="--timeout 4" form=junit n=100000 rate=12500 ;;
    stall) after=300 action="stall \$daemon \$pid" want=130 summary=signal ;;
    # The daemon is stopped under the burst: the reports it had queued still
    # reach zelvsc-replay before it goes.
    daemon) after=1000 action="signal TERM \$daemon" want=2 summary="monitoring ended" ;;
  esac
  burst_trace $n "$work/burst.xml"
  status=0
  lab -- sh -c "'$replay' $timeout --report $form --out '$work/report.$form' '$work/burst.xml' 2>'$work/replay.log' &
                pid=\$! daemon=\$(cat "\$ZELVSC_DEVDIR/zelvscd.pid")
                BURST_RATE=$rate /usr/bin/python3 '$work/burst.py' '$work/replay.log' '$work/host.count' $after $action \
                  >'$work/host.txt' 2>&1
                wait \$pid; echo \$? >'$work/replay.status'" || status=$?
  [[ $status -eq 0 ]] || fail "$ending: lab status $status"
  [[ -s $work/host.count ]] || fail "$ending: the host did not count"
  got=$(cat "$work/host.count")
  echo "$ending: the host got $got record answers"
  ((got > 0 && got < n)) || fail "$ending: the host got $got of $n answers, not some of them"
  grep -q "^$got of $n records consumed ($summary, " "$work/replay.log" ||
    fail "$ending: the host got $got answers, the summary says $(grep 'records consumed' "$work/replay.log")"
  [[ $(grep -c '^not consumed:' "$work/replay.log") -eq $((n - got)) ]] || fail "$ending: the records listed"
  if [[ $form == json ]]; then
    check_burst "$work/report.json" "$work/host.count" $n || fail "$ending: the report"
  else
    # A CI consumer's reading of the JUnit report: the passed cases are the
    # host's, each case's time its own (they add up to no more than the
    # run's), and the class name has no dot to split at.
    /usr/bin/python3 - "$work/report.junit" "$got" $n <<'PY' || fail "$ending: the JUnit report"
import sys
from junitparser import JUnitXml
xml = JUnitXml.fromfile(sys.argv[1])
got, n = int(sys.argv[2]), int(sys.argv[3])
suite = next(iter(xml))
cases = list(suite)
assert len(cases) == n, len(cases)
passed = [c.name for c in cases if c.is_passed]
assert passed == ['%08d burst %d' % (i, i) for i in range(1, got + 1)], (len(passed), got)
total = sum(c.time for c in cases)
assert all(c.time >= 0 for c in cases)
assert 0.5 <= total <= suite.time + 0.001 + n * 5e-7, (total, suite.time)
assert 4 <= suite.time < 20, suite.time
assert {c.classname for c in cases} == {'burst'}, {c.classname for c in cases}
PY
  fi
  [[ $(cat "$work/replay.status") -eq $want ]] || fail "$ending: exit status $(cat "$work/replay.status"), not $want"
  ;;
stalled)
  # The daemon stalls for good: the ending after SIGTERM (stop, eject, report)
  # stays within Stop's bound (about 8 s) plus one second, with the card left
  # in or not, and the report is still written.
  for keep in "" --keep-card; do
    # The last run's log goes first: its "monitoring" line is not this run's.
    rm -f "$work/report.txt" "$work/replay.status" "$work/ended" "$work/replay.log"
    status=0
    lab -- sh -c "'$replay' $keep --out '$work/report.txt' '$five' 2>'$work/replay.log' & pid=\$!
                  daemon=\$(cat "\$ZELVSC_DEVDIR/zelvscd.pid")
                  i=0; until grep -q '^zelvsc-replay: monitoring' '$work/replay.log'; do
                    i=\$((i + 1)); [ \$i -lt 200 ] || exit 3; sleep 0.05; done
                  kill -STOP \$daemon; begin=\$(date +%s.%N); kill -TERM \$pid
                  wait \$pid; echo \$? >'$work/replay.status'; end=\$(date +%s.%N)
                  kill -CONT \$daemon
                  echo \"\$begin \$end\" >'$work/ended'" || status=$?
    [[ $status -eq 0 ]] || fail "'$keep': lab status $status"
    read -r begin end <"$work/ended"
    python3 -c "import sys; t = $end - $begin; print('ending: %.2f s' % t); sys.exit(t > 9.5)" ||
      fail "'$keep': the ending took too long"
    [[ $(cat "$work/replay.status") -eq 143 ]] || fail "'$keep': exit status $(cat "$work/replay.status"), not 143"
    [[ $(grep -c '  not consumed ' "$work/report.txt") -eq 5 ]] || fail "'$keep': the report"
    grep -q '^0 of 5 records consumed (signal' "$work/replay.log" || fail "'$keep': no summary"
    grep -q '^zelvsc-replay: the driver did not take the end of monitoring; records it answered but' \
      "$work/replay.log" || fail "'$keep': no word about the reports the driver kept"
  done
  ;;
out)
  # A report that cannot be written is found before anything is handed over:
  # at once, whatever the timeout, naming the file and the reason.
  printf 'x\n' >"$work/plain"
  mkdir "$work/folder"
  for out in "$work/missing/report.xml" "$work/folder" "$work/plain/report.xml"; do
    status=0
    SECONDS=0
    lab -- "$replay" --timeout 30 --out "$out" "$five" >"$work/out.log" 2>"$work/err.log" || status=$?
    [[ $status -eq 2 ]] || fail "$out: exit status $status, not 2"
    grep -q "^zelvsc-replay: $out: the report cannot be written (" "$work/err.log" || fail "$out: the message"
    ! grep -q 'monitoring' "$work/err.log" || fail "$out: monitoring started"
    ((SECONDS < 25)) || fail "$out: the run was played first"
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
