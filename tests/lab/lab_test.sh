#!/usr/bin/env bash
# The lab gives a complete private system and leaves nothing behind, as root
# and as an unprivileged user.
set -uo pipefail
lab=$1
build=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Inside the lab: both readers listed by a real client, the run files there,
# a restart through the supervisor bumps the generation, and the command's
# status comes back. Prints the root and the pids it saw.
inside='
  set -u
  echo "root=$ZELVSC_ROOT"
  echo "supervisor=$(cat "$ZELVSC_ROOT/run/pcscd-supervisor.pid")"
  echo "daemon=$(cat "$ZELVSC_DEVDIR/zelvscd.pid")"
  echo "pcscd=$(cat "$ZELVSC_ROOT/run/pcscd/pcscd.pid" | tr -d "\0")"
  echo "generation=$(cat "$ZELVSC_ROOT/run/pcscd.generation")"
  pcscd=$(tr -d "\0" <"$ZELVSC_ROOT/run/pcscd/pcscd.pid")
  echo "preload=$(tr "\0" "\n" <"/proc/$pcscd/environ" | sed -n "s/^LD_PRELOAD=//p")"
  grep -q "/libifd-zelvsc.so$" "/proc/$pcscd/maps" && echo "plugin loaded"
  opensc-tool -l
  grep -c "^DEVICENAME zelvsc:" "$ZELVSC_ROOT/pcscd/reader.conf" | sed "s/^/entries=/"
  kill -HUP "$(cat "$ZELVSC_ROOT/run/pcscd-supervisor.pid")"
  for i in $(seq 300); do [ "$(cat "$ZELVSC_ROOT/run/pcscd.generation")" = 2 ] && break; sleep 0.01; done
  echo "generation=$(cat "$ZELVSC_ROOT/run/pcscd.generation")"
  opensc-tool -l | grep -c "Zelnora Virtual Card Reader" | sed "s/^/after=/"
  exit 7'

# A plugin built with a sanitizer is loaded by pcscd with that sanitizer's
# runtime first (LD_PRELOAD); a plain one with nothing preloaded.
runtime=$(ldd "$build/bin/libifd-zelvsc.so" | awk '$1 ~ /^lib[at]san\.so/ && $3 ~ /^\// { print $3; exit }')

check_run() {  # user-prefix...: runs the lab and checks what it saw
  local out status
  out=$("$@" "$lab" --readers 2 --build "$build" -- /bin/sh -c "$inside" 2>&1)
  status=$?
  [[ $status -eq 7 ]] || fail "lab gave $status, not the command's 7 ($*): $out"
  grep -q "Zelnora Virtual Card Reader 0 00 00" <<<"$out" || fail "reader 0 not listed ($*): $out"
  grep -q "Zelnora Virtual Card Reader 1 01 00" <<<"$out" || fail "reader 1 not listed ($*): $out"
  grep -q "^entries=2$" <<<"$out" || fail "reader.conf has not 2 entries ($*)"
  grep -qx "preload=$runtime" <<<"$out" || fail "pcscd should preload '$runtime' ($*): $(grep preload= <<<"$out")"
  grep -q "^plugin loaded$" <<<"$out" || fail "pcscd did not load the plugin ($*)"
  grep -q "^generation=1$" <<<"$out" || fail "first generation not 1 ($*)"
  grep -q "^generation=2$" <<<"$out" || fail "restart did not give generation 2 ($*)"
  grep -q "^after=2$" <<<"$out" || fail "readers not back after the restart ($*)"
  local root pid
  root=$(sed -n 's/^root=//p' <<<"$out")
  [[ -n $root && ! -e $root ]] || fail "root $root left behind ($*)"
  for pid in $(sed -n 's/^\(supervisor\|daemon\|pcscd\)=//p' <<<"$out"); do
    kill -0 "$pid" 2>/dev/null && fail "process $pid still runs ($*)"
  done
}

system_before=$(ls -la /run/pcscd 2>/dev/null; cat /etc/reader.conf.d/* 2>/dev/null)
check_run env
# The supervisor restarts pcscd whatever the lab's parent did with SIGHUP:
# ignored (nohup), or in a session of its own without a terminal (setsid).
check_run nohup
check_run setsid -w

# A signal to the lab ends the command and everything else.
out=$(mktemp)
"$lab" --build "$build" -- /bin/sh -c 'echo "root=$ZELVSC_ROOT"; echo "daemon=$(cat "$ZELVSC_DEVDIR/zelvscd.pid")"; sleep 60' >"$out" 2>&1 &
lab_pid=$!
for i in $(seq 500); do grep -q '^daemon=' "$out" && break; sleep 0.01; done
kill -TERM "$lab_pid"
wait "$lab_pid"
[[ $? -eq 143 ]] || fail "a terminated lab should give 143"
root=$(sed -n 's/^root=//p' "$out")
daemon=$(sed -n 's/^daemon=//p' "$out")
[[ -n $root && ! -e $root ]] || fail "terminated lab left $root"
[[ -n $daemon ]] && kill -0 "$daemon" 2>/dev/null && fail "terminated lab left zelvscd $daemon"
rm -f "$out"

if [[ $(id -u) -eq 0 ]] && command -v runuser >/dev/null; then
  # The tree may lie below a folder nobody may enter (a 0700 home folder, a
  # checkout in a mktemp -d folder): nobody runs a copy of the lab and of the
  # programs it starts, in a folder every user can reach.
  shared=$(mktemp -d /tmp/zelvsc-lab-shared.XXXXXX)
  chmod 0755 "$shared"
  mkdir -p "$shared/scripts" "$shared/build/bin"
  cp "$lab" "$shared/scripts/lab"
  cp "$build/bin/zelvscd" "$build/bin/zelvsc-install" "$build/bin/libifd-zelvsc.so" "$build/bin/ZelVirtReader.inf" \
    "$shared/build/bin/"
  chmod -R a+rX "$shared"
  if runuser -u nobody -- unshare --user --map-root-user --mount true 2>/dev/null; then
    full_lab=$lab full_build=$build
    lab=$shared/scripts/lab build=$shared/build
    check_run runuser -u nobody --
    lab=$full_lab build=$full_build
  else
    echo "unprivileged run skipped: nobody cannot make a user namespace" >&2
  fi
  rm -rf "$shared"
fi

system_after=$(ls -la /run/pcscd 2>/dev/null; cat /etc/reader.conf.d/* 2>/dev/null)
[[ $system_before == "$system_after" ]] || fail "the system's pcscd folder or reader.conf.d changed"
exit $((failures > 0))
