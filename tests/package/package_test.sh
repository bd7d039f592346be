#!/usr/bin/env bash
# The Debian packages on a private copy of this machine:
#   package_test.sh SOURCE_DIR BUILD_DIR
# builds zelvsc and zelvsc-manager with scripts/package from this build
# folder, checks them with lintian (no tag at all), then in mount,
# pid and network namespaces with overlay file systems over /usr, /etc, /var
# (and /lib where it is a folder of its own) and a tmpfs over /run: installs
# it with dpkg, runs zelvscd as its systemd unit does and pcscd as Debian's
# unit does, installs one reader with the installed zelvsc-install, sees it
# with pcsc_scan and opensc-tool, loads a card with the installed zelvsc-query
# and reads its ATR with opensc-tool, removes the reader, purges the package
# and compares the overlays' upper folders with their state before the
# install. The real /usr, /etc, /var and /run are never written. Exit 77
# (skipped) only when the kernel refuses the namespaces or the overlays.
set -euo pipefail

SKIP=77
ATR="3B 02 14 50"
READER="Zelnora Virtual Card Reader 0"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*" >&2; exit $SKIP; }
step() { echo "== $*"; }

if [[ "${1:-}" != "--inside" ]]; then
  [[ $# -eq 2 ]] || { echo "usage: package_test.sh SOURCE_DIR BUILD_DIR" >&2; exit 2; }
  src=$(cd "$1" && pwd)
  build=$(cd "$2" && pwd)
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/zelvsc-pkgtest.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT

  step "building the packages"
  mapfile -t debs < <(BUILD_DIR=$build PACKAGE_DIR=$scratch/deb "$src/scripts/package" --no-build | tail -n 2)
  deb=${debs[0]:-}
  manager_deb=${debs[1]:-}
  [[ -f "$deb" && -f "$manager_deb" ]] || fail "scripts/package gave no packages: ${debs[*]}"
  dpkg-deb -f "$deb" Package | grep -qx zelvsc || fail "the first package is not named zelvsc"
  dpkg-deb -f "$manager_deb" Package | grep -qx zelvsc-manager || fail "the second package is not named zelvsc-manager"
  for p in zelvsc-dbgsym zelvsc-manager-dbgsym; do
    ls "$scratch"/deb/${p}_*.*deb >/dev/null 2>&1 || fail "no debug symbols package $p"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  manager_depends=$(dpkg-deb -f "$manager_deb" Depends)
  echo "zelvsc Depends: $depends"
  echo "zelvsc-manager Depends: $manager_depends"
  has_dep() { [[ ",$1," == *[\ ,]$2[\ ,\(]* ]]; }
  for dep in pcscd libpcsclite1 libc6 adduser; do
    has_dep "$depends" $dep || fail "zelvsc's Depends lacks $dep: $depends"
  done
  # The headless part goes on a machine without a desktop.
  [[ "$depends" != *libqt6* ]] || fail "zelvsc depends on Qt: $depends"
  for dep in libqt6widgets6 zelvsc; do
    has_dep "$manager_depends" $dep || fail "zelvsc-manager's Depends lacks $dep: $manager_depends"
  done
  version=$(dpkg-deb -f "$deb" Version)
  [[ "$manager_depends" == *"zelvsc (= $version)"* ]] || fail "zelvsc-manager does not need zelvsc $version"
  # No program or library, nor a link to one, under /usr/share.
  for d in "$deb" "$manager_deb"; do
    shared=$(dpkg-deb -c "$d" | awk '$6 ~ /^\.\/usr\/share\// && ($1 ~ /^l/ || $6 ~ /\.so$/ || $6 ~ /zelvscd$/) { print $6 }')
    [[ -z "$shared" ]] || fail "$(basename "$d") puts programs or links under /usr/share: $shared"
  done

  # scripts/package has checked them with lintian: it fails on any tag.

  # The namespace needs root or a user namespace mapped to root.
  if [[ $(id -u) -eq 0 ]]; then
    ns=(unshare --mount --pid --net --fork --mount-proc)
  else
    ns=(unshare --user --map-root-user --mount --pid --net --fork --mount-proc)
  fi
  if ! "${ns[@]}" true 2>"$scratch/unshare.err"; then
    skip "the kernel refuses the namespaces ($(tr '\n' ' ' <"$scratch/unshare.err"))"
  fi
  set +e
  "${ns[@]}" env -u ZELVSC_ROOT -u ZELVSC_DEVDIR -u PCSCLITE_CSOCK_NAME -u ZELVSC_LAB_BIN -u ZELVSC_READER_CONF -u ZELVSC_SYSTEMCTL \
    bash "$0" --inside "$deb" "$scratch" "$manager_deb"
  rc=$?
  set -e
  exit $rc
fi

# ---- inside the namespace: pid 1 of a fresh pid namespace, our own mounts ----
deb=$2
scratch=$3
manager_deb=$4
logs=$scratch/logs
mkdir -p "$logs"
dump_logs() {
  for f in "$logs"/*; do
    [[ -s "$f" ]] || continue
    echo "---- $(basename "$f")" >&2
    tail -n 40 "$f" >&2
  done
}
trap 'rc=$?; [[ $rc -eq 0 || $rc -eq '$SKIP' ]] || dump_logs; exit $rc' EXIT

mount --make-rprivate / || skip "cannot make the mounts private"
ov=$scratch/ov
lower=$scratch/lower
mkdir -p "$ov" "$lower"
# The machine as it is, for comparing the upper folders with it at the end.
mount --rbind / "$lower" || skip "cannot bind the root in the namespace"
mount -t tmpfs -o mode=0755 zelvsc-pkgtest "$ov" || skip "no tmpfs in the namespace"
tops=(usr etc var)
[[ -L /lib ]] || tops+=(lib)
for t in "${tops[@]}"; do
  mkdir -p "$ov/upper/$t" "$ov/work/$t"
  mount -t overlay overlay -o "lowerdir=/$t,upperdir=$ov/upper/$t,workdir=$ov/work/$t" "/$t" \
    || skip "the kernel refuses an overlay over /$t"
done
# In a user namespace the machine's files belong to an unmapped user: the
# kernel lets nobody write them through the overlay, so dpkg could not work.
probe=/var/lib/dpkg/.zelvsc-probe
if ! touch "$probe" 2>/dev/null; then
  skip "the kernel refuses writes through the overlays in this namespace (run the test as root)"
fi
rm -f "$probe"
mount -t tmpfs -o mode=0755 zelvsc-run /run
mkdir -p /run/lock /run/pcscd
# Real USB readers stay with the machine's pcscd: hide the USB driver bundles.
for bundle in /usr/lib/pcsc/drivers/*.bundle; do
  [[ -d "$bundle" ]] && mount -t tmpfs -o ro,mode=0755 none "$bundle"
done
# The man-db trigger would index every manual page of the machine: not ours to test.
rm -f /var/lib/man-db/auto-update

snapshot() { (cd "$ov/upper" && find . -printf '%y %m %p -> %l\n' | LC_ALL=C sort); }
snapshot >"$scratch/before.txt"

step "dpkg -i"
dpkg -i "$deb" "$manager_deb" >"$logs/dpkg-install.log" 2>&1 || fail "dpkg -i failed"
for p in zelvsc zelvsc-manager; do
  dpkg-query -W -f='${Status}\n' $p | grep -qx "install ok installed" || fail "$p is not installed"
done
for f in /usr/bin/ZelVirtualSmartCard /usr/bin/zelvsc-query /usr/bin/zelvsc-replay /usr/sbin/zelvscd /usr/sbin/zelvsc-install \
         /usr/lib/pcsc/drivers/serial/libifd-zelvsc.so /usr/share/zelvsc/ZelVirtReader.inf \
         /lib/systemd/system/zelvscd.service \
         /usr/share/applications/ZelVirtualSmartCard.desktop /usr/share/icons/hicolor/48x48/apps/zelvsc.png \
         /usr/share/man/man8/zelvscd.8.gz /usr/share/man/man8/zelvsc-install.8.gz \
         /usr/share/man/man1/zelvsc-query.1.gz /usr/share/man/man1/zelvsc-replay.1.gz \
         /usr/share/man/man1/ZelVirtualSmartCard.1.gz; do
  [[ -e "$f" ]] || fail "not installed: $f"
done
getent group zelvsc >/dev/null || fail "postinst made no group zelvsc"
[[ "$(getent passwd zelvsc | cut -d: -f4)" == "$(getent group zelvsc | cut -d: -f3)" ]] \
  || fail "postinst made no system user zelvsc in the group zelvsc"
[[ -L /etc/systemd/system/multi-user.target.wants/zelvscd.service ]] || fail "zelvscd.service is not enabled"
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /lib/systemd/system/zelvscd.service >"$logs/unit-verify.log" 2>&1 \
    || fail "systemd-analyze verify rejects zelvscd.service"
  security=$(systemd-analyze security --offline=true /lib/systemd/system/zelvscd.service 2>&1)
  exposure=$(sed -n 's/.*Overall exposure level for zelvscd.service: \([0-9.]*\).*/\1/p' <<<"$security")
  echo "systemd-analyze security: exposure $exposure"
  awk -v v="$exposure" 'BEGIN { exit !(v != "" && v <= 2.5) }' || { echo "$security" >&2; fail "zelvscd.service's exposure is above 2.5"; }
fi
zcat /usr/share/man/man8/zelvscd.8.gz | man -l - 2>/dev/null | grep -q -- "--admin-group" || fail "zelvscd(8) does not render"

step "zelvscd as its unit runs it"
unit=/lib/systemd/system/zelvscd.service
# A setting of the unit, or systemd's default ($2) when the unit has none.
unit_value() {
  local v
  v=$(sed -n "s/^$1=//p" "$unit" | tail -n 1)
  echo "${v:-${2:-}}"
}
exec_start=$(unit_value ExecStart)
[[ "$exec_start" == *"--admin-group zelvsc"* ]] || fail "the unit does not pass --admin-group zelvsc: $exec_start"
[[ "$(unit_value RuntimeDirectory)" == zelvsc ]] || fail "the unit's runtime directory is not zelvsc"
[[ "$(unit_value Restart)" == on-failure ]] || fail "the unit does not restart on failure"
[[ "$(unit_value WantedBy)" == multi-user.target ]] || fail "the unit is not wanted by multi-user.target"
[[ "$(unit_value User)" == zelvsc && "$(unit_value Group)" == zelvsc ]] || fail "the unit does not run zelvscd as the user zelvsc"
mkdir -m "$(unit_value RuntimeDirectoryMode 0755)" /run/zelvsc
chown zelvsc:zelvsc /run/zelvsc
read -r -a argv <<<"$exec_start"
(umask "$(unit_value UMask 0022)"; ulimit -n "$(unit_value LimitNOFILE 1024)"
 exec setpriv --reuid=zelvsc --regid=zelvsc --clear-groups --no-new-privs "${argv[@]}" >"$logs/zelvscd.log" 2>&1) &
zelvscd_pid=$!
for _ in $(seq 100); do
  [[ -S /run/zelvsc/ZelVirtualSmartCard ]] && break
  sleep 0.05
done
zelvsc-query >"$logs/query.log" 2>&1 || fail "the installed zelvsc-query gets no answer from zelvscd"

# pcscd as Debian's unit starts it (its ExecStart without --auto-exit: here no
# socket brings it back), stopped and started again as systemd would.
pcscd_cmd() {
  local line
  line=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/pcscd.service | tail -n 1)
  line=${line//\$PCSCD_ARGS/}
  line=${line//--auto-exit/}
  echo "$line"
}
pcscd_pid=
start_pcscd() {
  read -r -a pargv <<<"$(pcscd_cmd)"
  "${pargv[@]}" >>"$logs/pcscd.log" 2>&1 &
  pcscd_pid=$!
  for _ in $(seq 100); do
    [[ -S /run/pcscd/pcscd.comm ]] && return 0
    sleep 0.05
  done
  fail "pcscd did not start"
}
stop_pcscd() {
  [[ -n "$pcscd_pid" ]] || return 0
  kill -TERM "$pcscd_pid" 2>/dev/null || true
  wait "$pcscd_pid" 2>/dev/null || true
  pcscd_pid=
  rm -f /run/pcscd/pcscd.comm
}
start_pcscd

step "installing one reader with zelvsc-install"
zelvsc-install install /usr/share/zelvsc/ZelVirtReader.inf >"$logs/install.log" 2>&1 \
  || fail "zelvsc-install install exited $?"
conf=$(grep -lr "zelvsc" /etc/reader.conf.d/ 2>/dev/null || true)
[[ -n "$conf" ]] || fail "no reader entry of ours in /etc/reader.conf.d/"
echo "reader entry: $conf"
grep -qx "LIBPATH /usr/lib/pcsc/drivers/serial/libifd-zelvsc.so" $conf || { cat $conf >&2; fail "LIBPATH is not the plugin in pcscd's serial driver folder"; }
# Debian's pcscd reads /etc/reader.conf.d/ when it starts; a restart through
# systemd is what the installer asks for on a machine with systemd.
stop_pcscd
start_pcscd

scan=$(timeout 20 pcsc_scan -r 2>&1) || true
echo "$scan"
grep -q "$READER" <<<"$scan" || fail "pcsc_scan does not list $READER"
list=$(timeout 20 opensc-tool -l 2>&1) || true
echo "$list"
grep -q "$READER" <<<"$list" || fail "opensc-tool -l does not list $READER"

step "the same packages again (an upgrade) keep the reader and the driver"
dpkg -i "$deb" "$manager_deb" >"$logs/dpkg-upgrade.log" 2>&1 || fail "dpkg -i over the installed package failed"
grep -qs "zelvsc" $conf || fail "the upgrade removed the reader entry $conf"
kill -0 "$zelvscd_pid" 2>/dev/null || fail "the upgrade stopped zelvscd"

step "a member of the group zelvsc, and a user who is not"
gid=$(getent group zelvsc | cut -d: -f3)
member=(setpriv --reuid=nobody --regid=nogroup --groups="$gid" --)
outsider=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
if said=$("${outsider[@]}" zelvsc-query 2>&1 >/dev/null); then fail "zelvscd answers a user outside the group zelvsc"; fi
[[ $said == "zelvsc-query: access denied: nobody is not a member of group zelvsc" ]] ||
  fail "the outsider is not told why: $said"
"${member[@]}" zelvsc-query >>"$logs/query.log" 2>&1 || fail "zelvscd refuses a member of the group zelvsc"
# The installed manager on the system's driver and pcscd, as that member:
# its printed report lists the reader and the driver's answer.
home=$scratch/home
chmod 711 "$scratch"
mkdir -p "$home" && chown nobody "$home"
(cd "$home" && HOME=$home "${member[@]}" env QT_QPA_PLATFORM=offscreen \
   ZelVirtualSmartCard --print-to "$home/report.pdf" >"$logs/manager.log" 2>&1) \
  || fail "the installed manager could not print its report"
report=$(pdftotext -layout "$home/report.pdf" - 2>/dev/null)
grep -q "$READER" <<<"$report" || { echo "$report" >&2; fail "the manager's report does not list $READER"; }
grep -q "driver found" <<<"$report" || { echo "$report" >&2; fail "the manager's report shows no driver"; }

step "a card through the installed zelvsc-query"
"${member[@]}" zelvsc-query --load-card 0 "$ATR" || fail "zelvsc-query --load-card failed"
# Other reader drivers of the machine (vsmartcard's vpcd, for one) may list
# readers before ours: ask ours by its index in opensc-tool's own list.
index=$(timeout 20 opensc-tool -l 2>/dev/null | awk -v r="$READER" 'index($0, r) { print $1; exit }')
[[ -n "$index" ]] || fail "opensc-tool -l does not list $READER"
atr_out=""
for _ in $(seq 20); do
  atr_out=$(timeout 20 opensc-tool -r "$index" -a 2>&1) && break
  sleep 0.1
done
echo "$atr_out"
grep -qix "3b:02:14:50" <<<"$atr_out" || fail "opensc-tool -a does not give the ATR $ATR"

step "removing the reader"
zelvsc-install remove >>"$logs/install.log" 2>&1 || fail "zelvsc-install remove exited $?"
stop_pcscd
start_pcscd
scan=$(timeout 20 pcsc_scan -r 2>&1) || true
if grep -q "Zelnora" <<<"$scan"; then fail "a Zelnora reader is left after the removal: $scan"; fi

step "a reader from the manager's /Register, left for the package's removal"
# As `sudo` runs it: root, with no session of its own. It says nothing and
# writes nothing in the invoking user's home.
register_home=$scratch/register-home
mkdir -m 0700 "$register_home"
register_out=$(cd /usr/share/zelvsc && env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY HOME=$register_home \
  ZelVirtualSmartCard /Register 2>&1) || fail "ZelVirtualSmartCard /Register in /usr/share/zelvsc exited $?"
[[ -z "$register_out" ]] || fail "/Register printed: $register_out"
[[ -z "$(ls -A "$register_home")" ]] || fail "/Register wrote in the home folder: $(find "$register_home" -mindepth 1)"
stop_pcscd
start_pcscd
scan=$(timeout 20 pcsc_scan -r 2>&1) || true
grep -q "$READER" <<<"$scan" || fail "pcsc_scan does not list $READER after /Register: $scan"
stop_pcscd

step "dpkg --purge"
dpkg --purge zelvsc-manager zelvsc >"$logs/dpkg-purge.log" 2>&1 || fail "dpkg --purge failed"
if kill -0 "$zelvscd_pid" 2>/dev/null; then fail "zelvscd still runs after the removal"; fi
wait "$zelvscd_pid" 2>/dev/null || true
[[ ! -e /run/zelvsc/ZelVirtualSmartCard ]] || fail "the control device is left in /run/zelvsc"
if getent group zelvsc >/dev/null; then fail "the empty group zelvsc is left after the purge"; fi
if getent passwd zelvsc >/dev/null; then fail "the system user zelvsc is left after the purge"; fi
[[ ! -e /var/lib/zelvsc ]] || fail "the purge left /var/lib/zelvsc"
if grep -rqs "zelvsc" /etc/reader.conf.d/; then fail "a reader entry of ours is left in /etc/reader.conf.d/"; fi
start_pcscd
scan=$(timeout 20 pcsc_scan -r 2>&1) || true
if grep -q "Zelnora" <<<"$scan"; then fail "pcscd still has a Zelnora reader after the purge: $scan"; fi
stop_pcscd

step "nothing left behind"
snapshot >"$scratch/after.txt"
# An entry of an upper folder that the install made and the purge left is a
# change unless it is a copy of the machine's own (a folder, a file with the
# same bytes, a link with the same target). dpkg's records and log, and the
# backups that the group tools keep, are the package manager's business.
left=()
while read -r type mode path _ target; do
  rel=${path#./}
  case "$rel" in
    var/lib/dpkg|var/lib/dpkg/*|var/log/dpkg.log|etc/group-|etc/gshadow-|etc/passwd-|etc/shadow-) continue ;;
  esac
  real=$lower/$rel
  case "$type" in
    d) [[ -d "$real" && ! -L "$real" ]] && continue ;;
    f) [[ -f "$real" && ! -L "$real" ]] && cmp -s "$ov/upper/$rel" "$real" && continue ;;
    l) [[ -L "$real" && "$(readlink "$real")" == "$target" ]] && continue ;;
  esac
  left+=("$type $mode /$rel${target:+ -> $target}")
done < <(LC_ALL=C comm -13 "$scratch/before.txt" "$scratch/after.txt")
if [[ ${#left[@]} -gt 0 ]]; then
  printf '  %s\n' "${left[@]}" >&2
  fail "the install and purge left ${#left[@]} changes behind"
fi
if grep -rl --exclude-dir=dpkg --exclude=dpkg.log --exclude=group- --exclude=gshadow- --exclude=passwd- --exclude=shadow- -e zelvsc "$ov/upper" 2>/dev/null; then
  fail "files of the upper folders still name zelvsc"
fi
echo "PASS"
