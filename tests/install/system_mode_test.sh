#!/usr/bin/env bash
# The installer's system mode, for real but on a private copy of the system:
# run inside a mount namespace of its own (unshare --mount), with tmpfs over
# /var/lib (the system state root /var/lib/zelvsc), /run (zelvscd's
# /run/zelvsc, pcscd's /run/pcscd) and pcsc-lite's driver folder. A real
# zelvscd and a real pcscd run there; systemctl is a stand-in that restarts
# that pcscd ("try-restart": only when it runs), so the machine's own
# services are never asked. Exit 77 (skipped) where the namespace is refused.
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
check "two restarts asked for" test "$(grep -c . "$top/systemctl.log")" = 2

# The manager's /Register in the folder of the INF takes the same road.
if [ "$manager" = 1 ]; then
    check "/Register exits 0" sh -c "cd '$top/share' && QT_QPA_PLATFORM=offscreen '$bin/ZelVirtualSmartCard' /Register"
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
before=$(grep -c . "$top/systemctl.log")
check "install without a running pcscd" "$bin/zelvsc-install" install "$top/share/ZelVirtReader.inf"
check "try-restart asked once more" test "$(grep -c . "$top/systemctl.log")" = $((before + 1))
check "the file is written" grep -q 'Reader 0' "$conf"
check "remove" "$bin/zelvsc-install" remove

# The lab's road (ZELVSC_ROOT set) never touches the system's file or systemd.
lab=$(mktemp -d "$top/lab.XXXXXX")
before=$(grep -c . "$top/systemctl.log")
check "lab install" env ZELVSC_ROOT="$lab" ZELVSC_DEVDIR="$lab/dev" "$bin/zelvsc-install" install "$bin/ZelVirtReader.inf"
check "lab: its own reader.conf" test -e "$lab/pcscd/reader.conf"
check "lab: no system file" test ! -e "$conf"
check "lab: no systemctl" test "$(grep -c . "$top/systemctl.log")" = "$before"

exit $fail
