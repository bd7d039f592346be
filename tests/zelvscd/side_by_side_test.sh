#!/usr/bin/env bash
# Monitoring runs side by side, one per reader: 16 zelvsc-replay runs on the
# 16 readers of one lab, each with its own trace and its own pyscard host.
#
#   side_by_side_test.sh SOURCE BUILD CASE
#     all        every run ends with exit 0 and exactly its own records consumed
#     killhost   one host is killed with SIGKILL mid-run: the other 15 are exact
#     killreplay one zelvsc-replay is killed with SIGKILL mid-run: the other 15
#                are exact, and its reader is free again
#     twoonone   a second replay asking for a reader one holds is refused, and
#                names the holder
set -euo pipefail
src=$1 build=$2 case=$3
bin=$build/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
readers=16 records=60 victim=5

fail() { echo "FAIL: $*" >&2; for f in "$work"/*.log "$work"/*.txt; do [[ -e $f ]] && { echo "--- $f"; tail -20 "$f"; }; done >&2; exit 1; }

# Reader r's trace: records 1..N whose data r k 90 00 no other reader has.
for ((r = 0; r < readers; r++)); do
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<ListCmd>'
    for ((k = 1; k <= records; k++)); do
      printf '<DataInfo><CmdId>%d</CmdId><DataType>0</DataType><Data>%02X %02X 90 00</Data><Description>reader %d record %d</Description></DataInfo>' \
        "$k" "$r" "$k" "$r" "$k"
    done
    printf '</ListCmd>\n'
  } >"$work/trace$r.xml"
done

# The host of one run: waits until its replay has the card in and the records
# queued, then sends one command per record to the reader the replay names,
# checks each answer is that reader's own record, and prints what it sent.
cat >"$work/host.py" <<'PY'
import re, sys, time
from smartcard.System import readers
log, r, count, pause = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
name = None
for _ in range(600):
    m = re.search(r'^zelvsc-replay: monitoring (.*): \d+ records handed over$', open(log).read(), re.M)
    if m:
        name = m.group(1)
        break
    time.sleep(0.05)
if name is None:
    sys.exit("host %d: the replay did not start" % r)
reader = [x for x in readers() if str(x) == name or str(x).startswith(name + " ")][0]
c = reader.createConnection()
for _ in range(100):
    try:
        c.connect()
        break
    except Exception:
        time.sleep(0.05)
for k in range(1, count + 1):
    apdu = [0x00, 0xB0, r, k, 0x02]
    data, sw1, sw2 = c.transmit(apdu)
    if data + [sw1, sw2] != [r, k, 0x90, 0x00]:
        sys.exit("host %d: command %d got %s" % (r, k, bytes(data + [sw1, sw2]).hex()))
    print(bytes(apdu).hex(" ").upper(), flush=True)
    time.sleep(pause)
PY

# Checks run r's report: all its records consumed, each by the command its own
# host sent for it.
check() {
  local r=$1
  /usr/bin/python3 - "$work/report$r.json" "$r" "$records" <<'PY' || fail "the report of run $r"
import json, sys
report, r, count = json.load(open(sys.argv[1])), int(sys.argv[2]), int(sys.argv[3])
assert report["ending"] == "all consumed", report["ending"]
assert report["consumed"] == count and report["notConsumed"] == 0, (report["consumed"], report["notConsumed"])
for k, record in enumerate(report["records"], 1):
    assert record["status"] == "consumed", record
    assert record["command"] == "00 B0 %02X %02X 02" % (r, k), (record["command"], k)
PY
}

# The runs inside the lab; $1 names what to kill ("host", "replay" or "").
cat >"$work/runs.sh" <<'RUNS'
#!/usr/bin/env bash
set -u
work=$1 bin=$2 readers=$3 records=$4 kill=$5 victim=$6
cd "$work"
pause=0.002
for ((r = 0; r < readers; r++)); do
  p=$pause; [[ -n $kill && $r -eq $victim ]] && p=0.05
  "$bin/zelvsc-replay" --reader "$r" --timeout 60 --report json --out "report$r.json" "trace$r.xml" \
    2>"replay$r.log" &
  echo $! >"replay$r.pid"
  /usr/bin/python3 host.py "replay$r.log" "$r" "$records" "$p" >"host$r.txt" 2>"host$r.log" &
  echo $! >"host$r.pid"
done
if [[ -n $kill ]]; then
  # Mid-run: the victim's host has sent some of its commands.
  for ((i = 0; i < 400; i++)); do
    [[ $(wc -l <"host$victim.txt") -ge 10 ]] && break
    sleep 0.02
  done
  kill -KILL "$(cat "$kill$victim.pid")"
fi
status=0
for ((r = 0; r < readers; r++)); do
  [[ -n $kill && $r -eq $victim ]] && continue
  wait "$(cat "replay$r.pid")"; s=$?; echo "$s" >"replay$r.status"
  wait "$(cat "host$r.pid")"; h=$?; echo "$h" >"host$r.status"
done
if [[ $kill == replay ]]; then
  # The killed run's reader is free: a new replay on it starts.
  ( "$bin/zelvsc-replay" --reader "$victim" --timeout 1 "trace$victim.xml" 2>"again.log" >/dev/null; true )
fi
kill -KILL "$(cat "host$victim.pid")" "$(cat "replay$victim.pid")" 2>/dev/null
exit 0
RUNS
chmod +x "$work/runs.sh"

lab() { "$src/scripts/lab" --readers "$readers" --build "$build" -- "$@"; }

case $case in
all | killhost | killreplay)
  kill=""
  [[ $case == killhost ]] && kill=host
  [[ $case == killreplay ]] && kill=replay
  lab "$work/runs.sh" "$work" "$bin" "$readers" "$records" "$kill" "$victim" || fail "the lab"
  for ((r = 0; r < readers; r++)); do
    [[ -n $kill && $r -eq $victim ]] && continue
    [[ $(cat "$work/replay$r.status") -eq 0 ]] || fail "replay $r exited $(cat "$work/replay$r.status")"
    [[ $(cat "$work/host$r.status") -eq 0 ]] || fail "host $r exited $(cat "$work/host$r.status")"
    [[ $(wc -l <"$work/host$r.txt") -eq $records ]] || fail "host $r sent $(wc -l <"$work/host$r.txt") commands"
    check "$r"
  done
  if [[ $kill == replay ]]; then
    grep -q '^zelvsc-replay: monitoring ' "$work/again.log" || fail "the killed run's reader stayed held"
  fi
  ;;
twoonone)
  cat >"$work/two.sh" <<'TWO'
#!/usr/bin/env bash
set -u
work=$1 bin=$2
cd "$work"
# As the other runs: a bound for a hang only; the host ends the run well before.
"$bin/zelvsc-replay" --reader 3 --timeout 60 --report json --out first.json trace3.xml 2>first.log &
first=$!
for ((i = 0; i < 400; i++)); do grep -q '^zelvsc-replay: monitoring' first.log && break; sleep 0.02; done
"$bin/zelvsc-replay" --reader 3 --timeout 5 trace4.xml 2>second.log >/dev/null
echo $? >second.status
echo $first >first.pid
# The first run is untouched: its host gets its own records only.
/usr/bin/python3 host.py first.log 3 60 0 >host3.txt 2>host3.log
echo $? >host3.status
wait $first
echo $? >first.status
TWO
  chmod +x "$work/two.sh"
  lab "$work/two.sh" "$work" "$bin" || fail "the lab"
  [[ $(cat "$work/second.status") -eq 2 ]] || fail "the second replay exited $(cat "$work/second.status"), not 2"
  grep -q "^zelvsc-replay: monitoring could not start on Zelnora Virtual Card Reader 3: zelvsc-replay (pid $(cat "$work/first.pid")) monitors it$" \
    "$work/second.log" || fail "the refusal does not name the first replay"
  [[ $(cat "$work/host3.status") -eq 0 ]] || fail "the first run's host"
  [[ $(cat "$work/first.status") -eq 0 ]] || fail "the first replay exited $(cat "$work/first.status")"
  cp "$work/first.json" "$work/report3.json"
  check 3
  ;;
*) fail "unknown case $case" ;;
esac
echo "ok: $case"
