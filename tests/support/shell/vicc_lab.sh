# Shell helpers for the tests that run vsmartcard's vicc as a real card behind
# Debian's vpcd, loaded into a lab's pcscd. Sourced, never run.
#
# Outside the lab:
#   vicc_lab_prepare WORK     vpcd's driver copied into WORK (the lab hides
#                             the system's driver folder from its pcscd), its
#                             reader.conf as WORK/vpcd.conf, and WORK/pyalias
#                             for vicc's Python path
# Inside the lab (WORK in $work):
#   fail MESSAGE              counts a failure in $failures and goes on
#   wait_for TENTHS CMD...    true once CMD succeeds within TENTHS tenths of a second
#   card_in READER, no_card_in READER, card_free READER
#   vicc_start READER         vicc on 127.0.0.1:35963, its card seen in READER
#   vicc_stop READER          vicc ended (continued first if stopped), its card gone

vicc_lab_prepare() {
  local work=$1 lib
  lib=$(ls /usr/lib/pcsc/drivers/serial/libifdvpcd.so* 2>/dev/null | head -1)
  [[ -n $lib ]] || { echo "FAIL: vsmartcard-vpcd is not installed (scripts/deps.txt)" >&2; return 1; }
  [[ -d /usr/lib/python3/dist-packages/Cryptodome ]] ||
    { echo "FAIL: python3-pycryptodome is missing (scripts/deps.txt)" >&2; return 1; }
  cp "$lib" "$work/libifdvpcd.so"
  printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME /dev/null:0x8C7B\nLIBPATH %s\nCHANNELID 0x8C7B\n' \
    "$work/libifdvpcd.so" >"$work/vpcd.conf"
  # vicc lives in a package folder that is not on Python's path, and imports
  # "Crypto", which Debian's pycryptodome installs as "Cryptodome".
  mkdir -p "$work/pyalias"
  ln -sfn /usr/lib/python3/dist-packages/Cryptodome "$work/pyalias/Crypto"
}

vicc_python_path() { echo "/usr/lib/python3/site-packages/virtualsmartcard:$1/pyalias"; }

failures=${failures:-0}
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

wait_for() {  # tenths-of-seconds command...
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

card_in() { opensc-tool -r "$1" -a >/dev/null 2>&1; }
no_card_in() { ! opensc-tool -r "$1" -a >/dev/null 2>&1; }

# No client holds the card in pcscd: a client that has just exited can keep
# it for a moment, and the next one would find it in use.
card_free() {
  /usr/bin/python3 -c 'import sys
from smartcard.scard import *
_, context = SCardEstablishContext(SCARD_SCOPE_USER)
_, states = SCardGetStatusChange(context, 0, [(sys.argv[1], SCARD_STATE_UNAWARE)])
sys.exit(1 if states[0][1] & (SCARD_STATE_INUSE | SCARD_STATE_EXCLUSIVE) else 0)' "$1"
}

vicc_pid=
vicc_start() {  # READER
  PYTHONPATH=$(vicc_python_path "$work") vicc -t iso7816 -H 127.0.0.1 -P 35963 >>"$work/vicc.log" 2>&1 &
  vicc_pid=$!
  wait_for 100 card_in "$1" || { echo "FAIL: vicc did not come up: $(tail -3 "$work/vicc.log")" >&2; exit 1; }
}

vicc_stop() {  # READER
  [[ -n $vicc_pid ]] || return 0
  kill -CONT "$vicc_pid" 2>/dev/null
  kill -TERM "$vicc_pid" 2>/dev/null
  wait "$vicc_pid" 2>/dev/null
  vicc_pid=
  # The next vicc must not be mistaken for this one's card still seen in.
  wait_for 50 no_card_in "$1" || fail "vicc's card stays in after vicc ended"
}

# The outer half of such a test: checks the commands it needs, prepares a
# work folder, and runs SCRIPT --inner WORK BUILD in a lab with vpcd loaded,
# in a private network namespace (vicc and vpcd speak on its loopback). On a
# failure the tails of the work folder's logs follow. Exits with the inner
# run's status.
#   vicc_lab_main SOURCE BUILD SCRIPT NAME COMMAND...
vicc_lab_main() {
  local source_dir=$1 build=$2 script=$3 name=$4 need work status f
  shift 4
  for need in vicc scriptor opensc-tool unshare ip python3 "$@"; do
    command -v "$need" >/dev/null || PATH=$PATH:/usr/sbin:/sbin
    command -v "$need" >/dev/null || { echo "FAIL: $need is missing (scripts/deps.txt)" >&2; exit 1; }
  done
  local netns=(unshare --net)
  [[ $(id -u) -eq 0 ]] || netns=(unshare --user --map-root-user --net)
  work=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-$name-test.XXXXXX")
  # shellcheck disable=SC2064  # the folder is known now
  trap "rm -rf '$work'" EXIT
  vicc_lab_prepare "$work" || exit 1
  ZELVSC_LAB_READER_CONF=$work/vpcd.conf "${netns[@]}" /bin/bash -c 'ip link set lo up && exec "$@"' lab-net \
    "$source_dir/scripts/lab" --build "$build" --readers 1 --logs "$work/logs" -- "$script" --inner "$work" "$build"
  status=$?
  if ((status != 0)); then
    for f in "$work"/*.txt "$work"/*.out "$work"/*.err "$work"/*.json "$work/vicc.log" "$work/logs/zelvscd.log"; do
      [[ -f $f ]] && { echo "--- $f"; tail -20 "$f"; }
    done >&2
  fi
  exit "$status"
}
