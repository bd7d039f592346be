#!/usr/bin/env bash
# The installer's system mode, for real but on a private copy of the system:
# run inside a mount namespace of its own (unshare --mount), with tmpfs over
# /var/lib (the system state root /var/lib/zelvsc), /run (zelvscd's
# /run/zelvsc, pcscd's /run/pcscd) and pcsc-lite's driver folder. A real
# zelvscd and a real pcscd run there; systemctl is a stand-in, so the
# machine's own services are never asked: first one that knows only
# "try-restart" (restarts that pcscd only when it runs, as without a systemd
# to show the units), then one that plays systemd with Debian's pcscd.socket
# and the start limit of pcscd.service. Exit 77 (skipped) where the namespace
# is refused.
#
#   system_mode_test.sh BIN_DIR [--no-manager]
# --no-manager: the build has no manager (ZELVSC_BUILD_UI=OFF); its
# /Register is then left out.
set -uo pipefail
bin=$(cd "$1" && pwd)
manager=1
[ "${2:-}" = --no-manager ] && manager=0

if [ "${ZELVSC_SYSMODE_INSIDE:-}" != 1 ]; then
    if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
        echo "SKIP: needs root and a mount namespace (unshare --mount)"
        exit 77
    fi
    ZELVSC_SYSMODE_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
fi

fail=0
check() {  # check WHAT COMMAND...: the command must succeed
    local what=$1
    shift
    if "$@"; then echo "ok: $what ($(date +%S.%N | cut -c1-6))"; else echo "FAILED: $what"; fail=1; fi
}

top=$(mktemp -d /tmp/zelvsc-sysmode.XXXXXX)
mount -t tmpfs tmpfs /var/lib
mount -t tmpfs tmpfs /run
mkdir -p /usr/lib/pcsc/drivers
mount -t tmpfs tmpfs /usr/lib/pcsc/drivers
mkdir -p /run/zelvsc /run/pcscd /usr/lib/pcsc/drivers/serial "$top/share" "$top/etc/reader.conf.d"
# The package's layout: the INF in a share folder, the plugin in pcsc-lite's
# serial driver folder, the daemon beside the INF.
cp "$bin/ZelVirtReader.inf" "$bin/zelvscd" "$top/share/"
cp "$bin/libifd-zelvsc.so" /usr/lib/pcsc/drivers/serial/
# A plugin of a sanitizer build loads only into a pcscd whose first library
# is that sanitizer's runtime (as in the lab).
preload=$(ldd "$bin/libifd-zelvsc.so" 2>/dev/null |
  awk '$1 ~ /^lib[at]san\.so/ && $3 ~ /^\// { print $3; exit }') || preload=
cat >"$top/pcscd" <<RUN
#!/bin/sh
${preload:+LD_PRELOAD=$preload; export LD_PRELOAD}
exec pcscd "\$@"
RUN
chmod +x "$top/pcscd"

cat >"$top/systemctl" <<STANDIN
#!/usr/bin/env bash
echo "\$*" >>"$top/systemctl.log"
[ "\$*" = "try-restart pcscd.service" ] || exit 1
pid=\$(cat "$top/pcscd.pid" 2>/dev/null)
[ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null || exit 0
kill -TERM "\$pid"
for _ in \$(seq 300); do kill -0 "\$pid" 2>/dev/null || break; sleep 0.01; done
# Started as systemd does: the command returns before pcscd listens.
setsid sh -c 'sleep 0.3; exec "$top/pcscd" --foreground -c "$top/etc/reader.conf.d"' >>"$top/pcscd.log" 2>&1 </dev/null &
echo \$! >"$top/pcscd.pid"
STANDIN
chmod +x "$top/systemctl"

unset ZELVSC_ROOT ZELVSC_DEVDIR PCSCLITE_CSOCK_NAME
export ZELVSC_READER_CONF="$top/etc/reader.conf.d/zelvsc" ZELVSC_SYSTEMCTL="$top/systemctl"
conf=$ZELVSC_READER_CONF

"$bin/zelvscd" 2>"$top/zelvscd.log" &
daemon=$!
setsid "$top/pcscd" --foreground -c "$top/etc/reader.conf.d" >>"$top/pcscd.log" 2>&1 </dev/null &
echo $! >"$top/pcscd.pid"
for _ in $(seq 300); do [ -S /run/zelvsc/ZelVirtualSmartCard ] && [ -S /run/pcscd/pcscd.comm ] && break; sleep 0.01; done

cleanup() {
    kill "$daemon" 2>/dev/null
    [ -e "$top/pcscd.pid" ] && kill -TERM "$(cat "$top/pcscd.pid")" 2>/dev/null
    wait 2>/dev/null
    [ -n "${KEEP:-}" ] || rm -rf "$top"
}
trap cleanup EXIT

readers() { opensc-tool -l 2>/dev/null | grep -c 'Zelnora Virtual Card Reader' || true; }

# Install: the system's files, zelvscd told, pcscd restarted and answering
# with the new reader as soon as the installer returns.
check "install exits 0" "$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf"
check "the entry of reader 0 is in $conf" grep -q '^FRIENDLYNAME "Zelnora Virtual Card Reader 0"$' "$conf"
check "nothing else in the folder pcscd reads" test "$(ls -A "$top/etc/reader.conf.d")" = zelvsc
check "its LIBPATH is the plugin in pcsc-lite's serial folder" \
    grep -q '^LIBPATH /usr/lib/pcsc/drivers/serial/libifd-zelvsc.so$' "$conf"
check "the lab's file is not written" test ! -e /var/lib/zelvsc/pcscd/reader.conf
check "pcscd was restarted through systemctl" grep -qx 'try-restart pcscd.service' "$top/systemctl.log"
check "pcscd lists the reader right after the install" test "$(readers)" = 1
check "install a second reader" "$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf"
check "pcscd lists both" test "$(readers)" = 2
check "zelvscd reloaded its list (reader 1 answers)" \
    sh -c "'$bin/zelvsc-query' | grep -qx 'reader 1: Zelnora Virtual Card Reader 1'"
check "two restarts asked for" test "$(grep -c '^try-restart' "$top/systemctl.log")" = 2

# The manager's /Register in the folder of the INF takes the same road; as
# `sudo` runs it (root, no session, no display) it says nothing and writes
# nothing in the home folder.
if [ "$manager" = 1 ]; then
    mkdir -m 0700 "$top/home"
    check "/Register exits 0" sh -c "cd '$top/share' && env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY \
        -u QT_QPA_PLATFORM HOME='$top/home' '$bin/ZelVirtualSmartCard' /Register >'$top/register.out' 2>&1"
    check "/Register printed nothing" test ! -s "$top/register.out"
    check "/Register wrote nothing in the home folder" test -z "$(ls -A "$top/home")"
    [ -s "$top/register.out" ] && cat "$top/register.out"
    check "pcscd lists three" test "$(readers)" = 3
fi

# Remove: the file goes, pcscd restarted without the readers.
check "remove exits 0" "$bin/zelvsc-install" remove
check "$conf is removed" test ! -e "$conf"
check "pcscd lists none" test "$(readers)" = 0
check "zelvscd serves none" sh -c "! '$bin/zelvsc-query' | grep -q '^reader 0'"

# With pcscd not running (Debian's socket-activated pcscd exits when idle)
# nothing is restarted: the next client's pcscd reads the new file.
pid=$(cat "$top/pcscd.pid")
kill -TERM "$pid"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.01; done
rm -f "$top/pcscd.pid"
before=$(grep -c '^try-restart' "$top/systemctl.log")
check "install without a running pcscd" "$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf"
check "try-restart asked once more" test "$(grep -c '^try-restart' "$top/systemctl.log")" = $((before + 1))
check "the file is written" grep -q 'Reader 0' "$conf"
check "remove" "$bin/zelvsc-install" remove

# systemd with Debian's socket-activated pcscd, played: "show" gives the
# units' states and a start limit of 5 starts in 3 s; "stop" stops pcscd,
# and a client wakes it through the socket at once (the worst case), which is
# a start; a sixth start within 3 s fails pcscd.socket and pcscd.service
# ("start-limit-hit") as systemd does, and nothing starts pcscd again.
sd=$top/sd
mkdir -p "$sd"
echo active >"$sd/socket"
cat >"$top/systemd" <<STANDIN
#!/usr/bin/env bash
echo "\$*" >>"$top/systemd.log"
alive() { pid=\$(cat "$top/pcscd.pid" 2>/dev/null); [ -n "\$pid" ] && kill -0 "\$pid" 2>/dev/null; }
now() { date +%s%3N; }
case "\$1" in
show)
    printf 'Id=pcscd.socket\nLoadState=loaded\nActiveState=%s\nSubState=listening\nResult=%s\n\n' \
        "\$(cat "$sd/socket")" "\$(cat "$sd/result" 2>/dev/null || echo success)"
    if alive; then state=active; elif [ "\$(cat "$sd/socket")" = failed ]; then state=failed; else state=inactive; fi
    printf 'Id=pcscd.service\nLoadState=loaded\nActiveState=%s\nSubState=running\nResult=%s\n' \
        "\$state" "\$(cat "$sd/result" 2>/dev/null || echo success)"
    printf 'StartLimitBurst=5\nStartLimitIntervalUSec=3s\n'
    ;;
stop|restart|try-restart)
    [ "\$2" = pcscd.service ] || exit 1
    now >>"$sd/stops"
    if alive; then
        kill -TERM "\$pid"
        for _ in \$(seq 300); do kill -0 "\$pid" 2>/dev/null || break; sleep 0.01; done
    fi
    rm -f "$top/pcscd.pid"
    [ "\$(cat "$sd/socket")" = active ] || exit 0
    # A client wakes pcscd through the socket: one start against the limit.
    t=\$(now)
    recent=\$(awk -v t="\$t" 't - \$1 < 3000' "$sd/starts" 2>/dev/null | wc -l)
    if [ "\$recent" -ge 5 ]; then
        echo failed >"$sd/socket"
        echo start-limit-hit >"$sd/result"
        exit 0
    fi
    echo "\$t" >>"$sd/starts"
    setsid "$top/pcscd" --foreground -c "$top/etc/reader.conf.d" >>"$top/pcscd.log" 2>&1 </dev/null &
    echo \$! >"$top/pcscd.pid"
    ;;
*) exit 1 ;;
esac
STANDIN
chmod +x "$top/systemd"
setsid "$top/pcscd" --foreground -c "$top/etc/reader.conf.d" >>"$top/pcscd.log" 2>&1 </dev/null &
echo $! >"$top/pcscd.pid"
for _ in $(seq 300); do [ -S /run/pcscd/pcscd.comm ] && break; sleep 0.01; done
export ZELVSC_SYSTEMCTL="$top/systemd"
quick=0
start=$(date +%s%3N)
for i in 1 2 3 4; do
    "$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf" || quick=1
    "$bin/zelvsc-install" remove || quick=1
done
took=$(( $(date +%s%3N) - start ))
check "8 quick installs and removals exit 0 (${took} ms)" test "$quick" = 0
check "the socket still listens: the start limit was not hit" test "$(cat "$sd/socket")" = active
check "pcscd was stopped, never restarted or started" sh -c "! grep -qE '^(restart|try-restart|start) ' '$top/systemd.log'"
check "at most 3 stops in any 3 s" awk 'NR > 3 && $1 - t[NR - 3] < 3000 { bad = 1 } { t[NR] = $1 } END { exit bad }' "$sd/stops"
check "pcscd answers after them" sh -c "for _ in \$(seq 100); do opensc-tool -l >/dev/null 2>&1 && exit 0; sleep 0.05; done; exit 1"

# pcscd's socket failed by another road: the reader is installed, and the
# installer says that pcscd will not come back.
echo failed >"$sd/socket"
echo start-limit-hit >"$sd/result"
"$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf" 2>"$top/down.err"
down=$?
check "an install with pcscd's socket failed exits 1" test "$down" = 1
check "and says why" grep -q 'the virtual reader is installed, but pcscd did not come back: pcscd.socket is failed (start-limit-hit)' "$top/down.err"
check "the reader is installed all the same" grep -q 'Reader 0' "$conf"
cat "$top/down.err"
echo active >"$sd/socket"
echo success >"$sd/result"
check "remove" "$bin/zelvsc-install" remove
export ZELVSC_SYSTEMCTL="$top/systemctl"

# The lab's road (ZELVSC_ROOT set) never touches the system's file or systemd.
lab=$(mktemp -d "$top/lab.XXXXXX")
before=$(grep -c . "$top/systemctl.log")
check "lab install" env ZELVSC_ROOT="$lab" ZELVSC_DEVDIR="$lab/dev" "$bin/zelvsc-install" install "$bin/ZelVirtReader.inf"
check "lab: its own reader.conf" test -e "$lab/pcscd/reader.conf"
check "lab: no system file" test ! -e "$conf"
check "lab: no systemctl" test "$(grep -c . "$top/systemctl.log")" = "$before"

exit $fail
