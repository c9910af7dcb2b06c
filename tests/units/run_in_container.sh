#!/usr/bin/env bash
# The servers' units under a booted systemd: Debian 12 in systemd-nspawn with a private network,
# the package installed inside, and check_units.py run there. Needs root, debootstrap and
# systemd-container; the machine itself needs no systemd of its own.
#
# usage: run_in_container.sh PACKAGE.deb FOLDER    (the container's root is made in FOLDER)
set -euo pipefail
deb=$(realpath "$1")
work=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root="$work/root"
mkdir -p "$work"

# The machine runs no systemd of its own: no machine registration, no scope unit. So nspawn
# leaves the container in this script's own cgroups, and its systemd takes them as its root: two
# containers in the same cgroups would put their units at the same paths and kill each other's.
# Each run therefore moves itself into a cgroup of its own, made in every hierarchy the machine
# mounts, before the first container starts, and takes it down at the end.
own_cgroups=()
make_own_cgroups() {
    local name="udp-pairs-units.$$.$RANDOM" controllers path mount lines
    # Read whole before the first move, which changes what the file says.
    lines=$(cat "/proc/$$/cgroup")
    while IFS=: read -r _ controllers path; do
        # The hierarchy's mount: cgroup2 for the line with no controllers, else the v1 mount whose
        # options name each of them ("cpu,cpuacct", "name=systemd").
        mount=$(awk -v want="$controllers" '{
            for (i = 7; i < NF; i++) if ($i == "-") break
            type = $(i + 1); n = split($(i + 3), option, ",")
            if (want == "") { if (type == "cgroup2") { print $5; exit } ; next }
            if (type != "cgroup") next
            delete have; for (j = 1; j <= n; j++) have[option[j]] = 1
            m = split(want, wanted, ","); ok = 1
            for (j = 1; j <= m; j++) if (!(wanted[j] in have)) ok = 0
            if (ok) { print $5; exit } }' /proc/self/mountinfo)
        [ -n "$mount" ] || continue
        local parent="$mount${path%/}" own="$mount${path%/}/$name"
        mkdir "$own" || { echo "cannot make a cgroup of this run's own in $parent" >&2; exit 1; }
        own_cgroups+=("$own")
        # A v1 cpuset takes no process until it has processors and memory nodes of its own.
        if [ -f "$own/cpuset.cpus" ]; then
            cat "$parent/cpuset.cpus" >"$own/cpuset.cpus"
            cat "$parent/cpuset.mems" >"$own/cpuset.mems"
        fi
        echo "$$" >"$own/cgroup.procs" ||
            { echo "cannot move this run into its own cgroup $own" >&2; exit 1; }
    done <<<"$lines"
}
# Back to where it came from, and every cgroup below its own removed, the deepest first.
remove_own_cgroups() {
    local own
    for own in ${own_cgroups[@]+"${own_cgroups[@]}"}; do
        echo "$$" >"${own%/*}/cgroup.procs" 2>/dev/null || true
        find "$own" -depth -type d -exec rmdir {} + 2>/dev/null || true
    done
}
trap remove_own_cgroups EXIT
make_own_cgroups

# The machine's own Debian mirror, from its apt sources (deb822 or one-line form).
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -v security | head -n 1 || true)
if [ -z "$mirror" ]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }

if [ ! -x "$root/lib/systemd/systemd" ]; then
    rm -rf "$root"
    debootstrap --variant=minbase \
        --include=systemd,systemd-sysv,dbus,python3,procps,libnss-systemd \
        bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
fi
# A root made by an earlier run starts again without the package and its traces.
if [ -x "$root/usr/bin/phrase_server" ]; then
    systemd-nspawn -q -D "$root" --private-network --register=no --keep-unit \
        dpkg -P udp-pairs >/dev/null 2>&1 || true
fi
rm -rf "$root"/etc/systemd/system/*.wants/{phrase,square}_server.service \
    "$root"/etc/systemd/system/{phrase,square}_server.service* \
    "$root"/var/lib/systemd/deb-systemd-helper-*/{phrase,square}_server.service* \
    "$root"/var/lib/systemd/deb-systemd-helper-*/*/{phrase,square}_server.service
# Not in /tmp, which nspawn mounts anew.
cp "$deb" "$root/root/udp-pairs.deb"
# A newer build of the same package, for the upgrade: a higher version, and a unit that says so.
upgrade="$work/upgrade"
rm -rf "$upgrade"
dpkg-deb -R "$deb" "$upgrade"
sed -i 's/^Version: .*/&+upgrade1/' "$upgrade/DEBIAN/control"
sed -i 's/^Description=.*/& (upgraded)/' "$upgrade/usr/lib/systemd/system/phrase_server.service"
(cd "$upgrade" && find usr -type f -exec md5sum {} + >DEBIAN/md5sums)
dpkg-deb --root-owner-group -b "$upgrade" "$root/root/udp-pairs-upgrade.deb" >/dev/null
cp "$here/check_units.py" "$root/root/check_units.py"

# No machine registration, no scope unit (see above).
nspawn=(systemd-nspawn -q -D "$root" --private-network --register=no --keep-unit)
"${nspawn[@]}" dpkg -i /root/udp-pairs.deb >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; exit 1; }

"${nspawn[@]}" --boot --console=read-only >"$work/console.log" 2>&1 &
nspawn_pid=$!
inside=()

# Powered off at the end, whatever happened; nspawn must be gone within a minute.
power_off() {
    if ((${#inside[@]})); then
        "${inside[@]}" systemctl poweroff >/dev/null 2>&1 || true
    fi
    for _ in $(seq 600); do
        kill -0 "$nspawn_pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "the container did not power off within a minute; killed" >&2
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
}
trap 'power_off; remove_own_cgroups' EXIT

# The container's systemd is the nspawn process's child.
init=""
for _ in $(seq 300); do
    init=$(pgrep -P "$nspawn_pid" | head -n 1 || true)
    [ -n "$init" ] && break
    sleep 0.1
done
[ -n "$init" ] || { cat "$work/console.log" >&2; echo "the container did not boot" >&2; exit 1; }
inside=(nsenter -t "$init" -m -u -i -n -p -C -r -w)
# Until its systemd answers at all ("offline" until then), then until it has finished booting.
for _ in $(seq 300); do
    state=$("${inside[@]}" systemctl is-system-running 2>/dev/null || true)
    case "$state" in
    "" | offline) sleep 0.1 ;;
    *) break ;;
    esac
done
state=$(timeout 120 "${inside[@]}" systemctl is-system-running --wait 2>/dev/null || true)
case "$state" in
running | degraded) ;;
*)
    cat "$work/console.log" >&2
    echo "the container's systemd is '$state'" >&2
    exit 1
    ;;
esac

"${inside[@]}" python3 /root/check_units.py
