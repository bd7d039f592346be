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
# host gets an error, the file keeps what was recorded); the real card held
# by another client when the recorder starts (it waits a bounded time); a
# command whose host gave up before the recorder could pass it on (the card
# never sees it: no PIN try is spent); the relaying client killed (the card
# goes, the host's transmit fails within a second) and killed during its save
# (nothing is left in the folder).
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
  source "$(dirname "$0")/../support/shell/vicc_lab.sh"
  real="Virtual PCD 00 00"
  virt="Zelnora Virtual Card Reader 0 00 00"
  start_vicc() { vicc_start "$real"; }
  stop_vicc() { vicc_stop "$real"; }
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
  left=$(cd "$work" && ls -A | grep -E '^\.?trace\.xml.' | tr '\n' ' ')
  [[ -z $left ]] || fail "the save left $left"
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

  # --- the real card is held by another client when the recorder starts ----
  # pyscard holds it for itself for HOLD seconds, then lets it go.
  hold() {
    /usr/bin/python3 -c 'import sys, time
from smartcard.scard import *
_, context = SCardEstablishContext(SCARD_SCOPE_USER)
rv, card, _ = SCardConnect(context, sys.argv[1], SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1)
print("held" if rv == SCARD_S_SUCCESS else "not held: %x" % rv, flush=True)
time.sleep(float(sys.argv[2]))
SCardDisconnect(card, SCARD_LEAVE_CARD)' "$real" "$1" >"$work/hold.out" 2>&1 &
    holder=$!
    wait_for 50 grep -q '^held' "$work/hold.out" || fail "the card could not be held: $(cat "$work/hold.out")"
  }
  start_vicc
  wait_for 50 card_free "$real" || fail "the real card stays in use before the held case"
  hold 1.5
  "$build/bin/zelvsc-record" --through "$real" --count 1 --out "$work/held.xml" >"$work/held.out" 2>"$work/held.err" &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card once the holder let the card go: $(cat "$work/held.err")"
  grep -q "is in use; waiting up to 5 s" "$work/held.err" || fail "the wait was not said: $(cat "$work/held.err")"
  host_send "${session[0]}" held-1.txt || fail "the first command failed (held case)"
  wait "$rec" || fail "zelvsc-record ended with $? after waiting for the card: $(cat "$work/held.err")"
  wait "$holder"
  mapfile -t rows < <(records "$work/held.xml")
  [[ ${#rows[@]} -eq 1 && ${rows[0]} == "1|0|90 00|${session[0]}" ]] || fail "the held trace holds '${rows[*]}'"
  # Held longer than the wait: the recorder gives up after it, with the reason.
  wait_for 50 card_free "$real" || fail "the real card stays in use after the held recording"
  hold 30
  start=$(date +%s%N)
  timeout 20 "$build/bin/zelvsc-record" --through "$real" --out "$work/held-long.xml" >"$work/held-long.out" 2>&1
  status=$?
  elapsed=$((($(date +%s%N) - start) / 1000000))
  echo "zelvsc-record gave up on a held card after ${elapsed} ms"
  [[ $status -eq 1 ]] && ((elapsed >= 4500 && elapsed < 8000)) ||
    fail "a card held for good: status $status after ${elapsed} ms"
  grep -q "Sharing violation" "$work/held-long.out" || fail "no reason given: $(cat "$work/held-long.out")"
  [[ ! -e $work/held-long.xml ]] || fail "a recorder that never relayed wrote a file"
  kill "$holder"; wait "$holder" 2>/dev/null
  no_card_in "$virt" || fail "a virtual card is in after the recorder gave up"
  # The next vicc must not meet the holder still counted in pcscd.
  wait_for 50 card_free "$real" || fail "the real card stays in use after its holder ended"
  stop_vicc

  # --- a command whose host has given up is not passed to the card ---------
  # The recorder stops (SIGSTOP) while the daemon hands it a wrong-PIN VERIFY;
  # it goes on only after the host's transmit failed at its deadline. vicc
  # allows three wrong PINs, then answers 69 83 (blocked): the host's next
  # three wrong PINs must all be answered as the first of a session was.
  start_vicc
  wait_for 50 card_free "$real" || fail "the real card stays in use before the given-up case"
  "$build/bin/zelvsc-record" --through "$real" --out "$work/late.xml" >"$work/late.out" 2>"$work/late.err" &
  rec=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (given-up case)"
  sleep 0.5  # the recorder's worker is waiting for the first command
  kill -STOP "$rec"
  host_send "${session[2]}" late-1.txt && fail "the host got an answer from a stopped recorder"
  kill -CONT "$rec"
  wait_for 20 grep -q "^1 > " "$work/late.out" || fail "the recorder did not take the command up: $(cat "$work/late.out")"
  printf '%s\n' "${session[3]}" "${session[3]}" "${session[3]}" | scriptor -r "$virt" >"$work/late-2.txt" 2>&1
  kill -INT "$rec"; wait "$rec"; status=$?
  [[ $status -eq 0 ]] || fail "zelvsc-record ended with $status (given-up case): $(cat "$work/late.err")"
  mapfile -t late < <(answers "$work/late-2.txt")
  [[ "${late[*]}" == "${seen[2]} ${seen[2]} ${seen[2]}" ]] ||
    fail "the card counted a PIN try for a host that had given up: three wrong PINs got '${late[*]}'"
  grep -q "(the host had given up; not passed to the card, not recorded)" "$work/late.out" ||
    fail "the skipped command was not said: $(cat "$work/late.out")"
  mapfile -t rows < <(records "$work/late.xml")
  [[ ${#rows[@]} -eq 3 && ${rows[2]} == "3|0|${seen[2]}|${session[3]}" ]] || fail "the given-up trace holds '${rows[*]}'"
  stop_vicc

  # --- the recorder is killed during its save --------------------------------
  # strace holds each fsync for 3 s, the one of the trace's new file too: the
  # kill comes while the bytes are written but not yet in place.
  start_vicc
  strace -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000 \
    /bin/bash -c 'echo $$ >"$0"; exec "$@"' "$work/saving.pid" \
    "$build/bin/zelvsc-record" --through "$real" --out "$work/saving.xml" >"$work/saving.out" 2>&1 &
  tracer=$!
  wait_for 100 card_in "$virt" || fail "no relayed card (save case)"
  host_send "${session[0]}" saving-1.txt || fail "the first command failed (save case)"
  rec=$(cat "$work/saving.pid")
  # Saving: the recorder holds a file of the folder open (not its output).
  saving() { ls -l "/proc/$rec/fd" 2>/dev/null | grep -v " -> $work/saving.out" | grep -q " -> $work/"; }
  kill -INT "$rec"
  wait_for 30 saving || fail "the recorder did not reach its save within 3 s"
  kill -KILL "$rec"
  wait "$tracer" 2>/dev/null
  left=$(cd "$work" && ls -A | grep -E '^\.?saving\.xml' | tr '\n' ' ')
  [[ -z $left ]] || fail "a recorder killed during its save left $left"
  stop_vicc

  # The cases that leave vicc hung come last: pcscd may take a while to see
  # the card of a hung vicc go.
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

source "$1/tests/support/shell/vicc_lab.sh"
vicc_lab_main "$1" "$2" "$0" record strace
