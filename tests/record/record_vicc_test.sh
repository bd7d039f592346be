#!/usr/bin/env bash
# zelvsc-record with a "real" card nobody here wrote: vsmartcard's vpcd reader
# driver, loaded into the lab's pcscd beside our virtual reader, with its vicc
# card emulator. Everything runs in a private network namespace, so vpcd and
# vicc listen on that namespace's loopback only.
#
#   record_vicc_test.sh SOURCE_DIR BUILD_DIR
#
# Cases: a scriptor session recorded through the virtual reader (the file's
# answers are what scriptor saw) and replayed with vicc stopped (scriptor
# gets byte-identical answers); the real card going away during a relay (the
# host gets an error, the file keeps what was recorded); the relaying client
# killed (the card goes, the host's transmit fails within a second).
#
# vicc in bookworm: its package lives in /usr/lib/python3/site-packages/
# virtualsmartcard, which is not on Python's path, and it imports "Crypto",
# which Debian's pycryptodome installs as "Cryptodome": PYTHONPATH gets the
# package folder and a folder holding a "Crypto" link to Cryptodome.
set -uo pipefail

if [[ ${1:-} == --inner ]]; then
  shift
  work=$1 build=$2
  failures=0
  fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
  wait_for() {  # tenths-of-seconds command...
    local tries=$1 i
    shift
    for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
  }
  real="Virtual PCD 00 00"
  virt="Zelnora Virtual Card Reader 0 00 00"
  vicc_pid=
  start_vicc() {
    PYTHONPATH=/usr/lib/python3/site-packages/virtualsmartcard:$work/pyalias \
      vicc -t iso7816 -H 127.0.0.1 -P 35963 >>"$work/vicc.log" 2>&1 &
    vicc_pid=$!
    wait_for 100 opensc-tool -r "$real" -a || { echo "vicc did not come up: $(tail -3 "$work/vicc.log")" >&2; exit 1; }
  }
  stop_vicc() {
    [[ -n $vicc_pid ]] || return 0
    kill -CONT "$vicc_pid" 2>/dev/null; kill -TERM "$vicc_pid" 2>/dev/null; wait "$vicc_pid" 2>/dev/null
    vicc_pid=
    # The next vicc must not be mistaken for this one's card still seen in.
    wait_for 50 no_card_in "$real" || fail "vicc's card stays in after vicc ended"
  }
  card_in() { opensc-tool -r "$1" -a >/dev/null 2>&1; }
  # No client holds the card in pcscd: a client that has just exited can keep
  # it for a moment, and the recorder would find it in use.
  card_free() {
    /usr/bin/python3 -c 'import sys
from smartcard.scard import *
_, context = SCardEstablishContext(SCARD_SCOPE_USER)
_, states = SCardGetStatusChange(context, 0, [(sys.argv[1], SCARD_STATE_UNAWARE)])
sys.exit(1 if states[0][1] & (SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE) else 0)' "$1"
  }
  no_card_in() { ! opensc-tool -r "$1" -a >/dev/null 2>&1; }
  # The answers of a scriptor transcript: the bytes of each "< " line.
  answers() { sed -n 's/^< \([0-9A-F ]*[0-9A-F]\) *:.*$/\1/p' "$1"; }
  # CmdId|DataType|Data|Description of each record of a trace file.
  records() {
    python3 - "$1" <<'EOF'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for info in root.iter():
    if info.tag.split('}')[-1] != 'DataInfo':
        continue
    f = {c.tag.split('}')[-1]: (c.text or '') for c in info}
    print('|'.join([f.get('CmdId', ''), f.get('DataType', ''), f.get('Data', ''), f.get('Description', '')]))
EOF
  }
  # One command from a host of its own (scriptor); its transcript in FILE.
  host_send() { echo "$1" | scriptor -r "$virt" >"$work/$2" 2>&1; }
  host_failed() { grep -q "^Can't get info: " "$work/$1"; }

  session=(
    "00 A4 00 0C 02 3F 00"           # SELECT the master file
    "00 B0 00 00 04"                 # READ BINARY (there is no current EF)
    "00 20 00 00 04 31 31 31 31"     # VERIFY with a wrong PIN
    "00 20 00 00 04 39 39 39 39"     # and another
    "00 84 00 00 08"                 # GET CHALLENGE: random bytes
  )
  printf '%s\n' "${session[@]}" >"$work/session.txt"

  # --- a session recorded, then replayed without the card ------------------
  start_vicc
  atr=$(opensc-tool -r "$real" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ')
  wait_for 50 card_free "$real" || fail "the real card stays in use after its ATR was read"
  # Under a umask of its own: the trace is the user's file, made as umask says.
  (umask 027; exec "$build/bin/zelvsc-record" --through "$real" --reader 0 --out "$work/trace.xml" \
    >"$work/record.out" 2>"$work/record.err") &
  rec=$!
  wait_for 100 card_in "$virt" || fail "the virtual reader shows no card while relaying"
  virt_atr=$(opensc-tool -r "$virt" -a 2>/dev/null | tr 'a-f' 'A-F' | tr ':' ' ')
  [[ -n $atr && $virt_atr == "$atr" ]] || fail "virtual card ATR '$virt_atr', real card ATR '$atr'"
  scriptor -r "$virt" <"$work/session.txt" >"$work/recorded.txt" 2>&1
  kill -INT "$rec"; wait "$rec"; status=$?
  [[ $status -eq 0 ]] || fail "zelvsc-record ended with $status: $(cat "$work/record.err")"
  wait_for 30 no_card_in "$virt" || fail "the virtual card stayed after the recording"
  mapfile -t seen < <(answers "$work/recorded.txt")
  [[ ${#seen[@]} -eq 5 ]] || fail "scriptor saw ${#seen[@]} answers: $(cat "$work/recorded.txt")"
  [[ ${seen[0]} == "90 00" && ${seen[1]} == 69* && ${seen[2]} == 63* && ${seen[4]} == *"90 00" && ${#seen[4]} -eq 29 ]] ||
    fail "vicc's answers are not the expected kinds: ${seen[*]}"
  mapfile -t rows < <(records "$work/trace.xml")
  [[ ${#rows[@]} -eq 5 ]] || fail "the trace holds ${#rows[@]} records"
  mode=$(stat -c %a "$work/trace.xml")
  [[ $mode == 640 ]] || fail "the trace's mode is $mode, not 0644 less the umask 027"
  [[ ! -e $work/trace.xml.zelvsc-record.tmp ]] || fail "the temporary file was left"
  for ((i = 0; i < ${#rows[@]}; i++)); do
    expect="$((i + 1))|0|${seen[i]:-}|${session[i]}"
    [[ ${rows[i]} == "$expect" ]] || fail "record $((i + 1)) is '${rows[i]}', expected '$expect'"
  done
  grep -q "^5 > 00 84 00 00 08" "$work/record.out" || fail "the exchanges were not printed: $(cat "$work/record.out")"
  stop_vicc
  wait_for 50 no_card_in "$real" || fail "vicc's card is still in"

  "$build/bin/trace_replay" "$work/trace.xml" 0 "$atr" >"$work/replay.out" 2>&1 &
  replay=$!
  wait_for 100 grep -q ready "$work/replay.out" || fail "the replay did not start: $(cat "$work/replay.out")"
  wait_for 50 card_in "$virt" || fail "no card for the replay"
  scriptor -r "$virt" <"$work/session.txt" >"$work/replayed.txt" 2>&1
  wait "$replay" || fail "the replay did not use every record: $(cat "$work/replay.out")"
  mapfile -t again < <(answers "$work/replayed.txt")
  [[ "${again[*]}" == "${seen[*]}" && ${#again[@]} -eq 5 ]] ||
    fail "replayed answers differ: recorded '${seen[*]}', replayed '${again[*]}'"
  diff <(grep '^[<>] ' "$work/recorded.txt") <(grep '^[<>] ' "$work/replayed.txt") >&2 ||
    fail "the replayed transcript differs from the recorded one"

  # --- the real card goes away during a relay ------------------------------
  start_vicc
  "$build/bin/zelvsc-record" --through "$real" --out "$work/cut.xml" >"$work/cut.out" 2>"$work/cut.err" &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (cut case)"
  host_send "${session[0]}" cut-1.txt || fail "the first command failed (cut case): $(cat "$work/cut-1.txt")"
  [[ $(answers "$work/cut-1.txt") == "90 00" ]] || fail "no first answer (cut case): $(cat "$work/cut-1.txt")"
  stop_vicc
  wait_for 50 no_card_in "$real" || fail "vicc's card is still in (cut case)"
  host_send "${session[4]}" cut-2.txt && fail "the host's command succeeded without the real card"
  host_failed cut-2.txt || fail "the host got no error: $(cat "$work/cut-2.txt")"
  wait "$rec"; status=$?
  [[ $status -eq 3 ]] || fail "zelvsc-record ended with $status when the real card went: $(cat "$work/cut.err")"
  mapfile -t rows < <(records "$work/cut.xml")
  [[ ${#rows[@]} -eq 1 && ${rows[0]} == "1|0|90 00|${session[0]}" ]] || fail "the cut trace holds '${rows[*]}'"
  no_card_in "$virt" || fail "the virtual card stayed after the real one went"

  # --- --count ends the session ---------------------------------------------
  start_vicc
  "$build/bin/zelvsc-record" --through "$real" --count 2 --out "$work/count.xml" >"$work/count.out" 2>&1 &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (count case)"
  scriptor -r "$virt" <"$work/session.txt" >"$work/count-host.txt" 2>&1 && fail "the host went on after --count"
  wait "$rec" || fail "zelvsc-record --count 2 ended with $?: $(cat "$work/count.out")"
  mapfile -t rows < <(records "$work/count.xml")
  [[ ${#rows[@]} -eq 2 && $(answers "$work/count-host.txt" | wc -l) -eq 2 ]] ||
    fail "--count 2 kept ${#rows[@]} records, the host got $(answers "$work/count-host.txt" | wc -l) answers"
  no_card_in "$virt" || fail "the virtual card stayed after --count"
  stop_vicc

  # --- Ctrl+C while the real card hangs -------------------------------------
  start_vicc
  "$build/bin/zelvsc-record" --through "$real" --out "$work/hung.xml" >"$work/hung.out" 2>"$work/hung.err" &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (hung case)"
  host_send "${session[0]}" hung-1.txt || fail "the first command failed (hung case)"
  kill -STOP "$vicc_pid"
  host_send "${session[4]}" hung-2.txt &
  host=$!
  sleep 0.5
  start=$(date +%s%N)
  kill -INT "$rec"
  gone() { ! kill -0 "$rec"; }
  wait_for 60 gone || { fail "zelvsc-record still runs 6 s after SIGINT with the real card hung"; kill -KILL "$rec"; }
  wait "$rec"; status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "zelvsc-record ended ${elapsed} ms after SIGINT with the real card hung"
  [[ $status -eq 0 ]] && ((elapsed < 4000)) || fail "SIGINT with a hung card: status $status after ${elapsed} ms"
  wait "$host" && fail "the host's transmit succeeded with a hung card"
  mapfile -t rows < <(records "$work/hung.xml")
  [[ ${#rows[@]} -eq 1 && ${rows[0]} == "1|0|90 00|${session[0]}" ]] || fail "the hung trace holds '${rows[*]}'"
  no_card_in "$virt" || fail "the virtual card stayed after the recorder ended"
  stop_vicc

  # --- the relaying client is killed while the host waits ------------------
  start_vicc
  "$build/bin/zelvsc-record" --through "$real" --out "$work/killed.xml" >"$work/killed.out" 2>&1 &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (kill case)"
  host_send "${session[0]}" killed-1.txt || fail "the first command failed (kill case)"
  kill -STOP "$vicc_pid"  # the real card hangs: the next transmit waits in the relay
  host_send "${session[4]}" killed-2.txt &
  host=$!
  sleep 0.5
  kill -0 "$host" 2>/dev/null || fail "the host got an answer from a hung card: $(cat "$work/killed-2.txt")"
  start=$(date +%s%N)
  kill -KILL "$rec"; wait "$rec" 2>/dev/null
  wait "$host" && fail "the host's transmit succeeded after its relay was killed"
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "the host's transmit failed ${elapsed} ms after the relaying client was killed"
  ((elapsed < 1000)) || fail "the host's transmit failed only after ${elapsed} ms"
  host_failed killed-2.txt || fail "the host got no error: $(cat "$work/killed-2.txt")"
  no_card_in "$virt" || fail "the virtual card stayed after its relay was killed"
  [[ ! -e $work/killed.xml ]] || fail "a killed recorder wrote a file"
  stop_vicc

  exit $((failures > 0))
fi

source_dir=$1
build=$2
for need in vicc scriptor opensc-tool unshare ip python3; do
  command -v "$need" >/dev/null || PATH=$PATH:/usr/sbin:/sbin
  command -v "$need" >/dev/null || { echo "FAIL: $need is missing (scripts/deps.txt)" >&2; exit 1; }
done
vpcd_lib=$(ls /usr/lib/pcsc/drivers/serial/libifdvpcd.so* 2>/dev/null | head -1)
[[ -n $vpcd_lib ]] || { echo "FAIL: vsmartcard-vpcd is not installed (scripts/deps.txt)" >&2; exit 1; }
[[ -d /usr/lib/python3/dist-packages/Cryptodome ]] || { echo "FAIL: python3-pycryptodome is missing" >&2; exit 1; }
netns=(unshare --net)
[[ $(id -u) -eq 0 ]] || netns=(unshare --user --map-root-user --net)

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-record-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The lab hides the system's driver folder from its pcscd: vpcd's driver is
# loaded from a copy.
cp "$vpcd_lib" "$work/libifdvpcd.so"
printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
  "$work/libifdvpcd.so" >"$work/vpcd.conf"
mkdir -p "$work/pyalias"
ln -s /usr/lib/python3/dist-packages/Cryptodome "$work/pyalias/Crypto"

ZELVSC_LAB_READER_CONF=$work/vpcd.conf "${netns[@]}" /bin/bash -c 'ip link set lo up && exec "$@"' lab-net \
  "$source_dir/scripts/lab" --build "$build" --readers 1 --logs "$work/logs" -- "$0" --inner "$work" "$build"
status=$?
if ((status != 0)); then
  for f in "$work"/*.txt "$work"/*.out "$work"/*.err "$work/vicc.log" "$work/logs/zelvscd.log"; do
    [[ -f $f ]] && { echo "--- $f"; tail -20 "$f"; }
  done >&2
fi
exit "$status"
