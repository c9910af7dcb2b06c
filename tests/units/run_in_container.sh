#!/usr/bin/env bash
# The servers' units under a booted systemd: Debian (12 unless SUITE says otherwise) in
# systemd-nspawn with a private network, the package installed inside, and check_units.py run
# there. Needs root, debootstrap and systemd-container; the machine itself needs no systemd of its
# own.
#
# usage: run_in_container.sh PACKAGE.deb FOLDER [SUITE]    (the container's root is made in FOLDER;
#        SUITE: bookworm, trixie, ...; FOLDER/cgroup-name names the cgroups it made, if any)
set -euo pipefail
deb=$(realpath "$1")
work=$(realpath "$2")
suite=${3:-bookworm}
here=$(cd "$(dirname "$0")" && pwd)
root="$work/root"
mkdir -p "$work"

# Where systemd runs the machine, nspawn registers each container with it, and systemd gives the
# container a scope of its own (machine-NAME.scope): nothing is made by hand, and the name is the
# run's own, so that runs at the same time do not meet.
#
# Elsewhere (a CI machine without systemd) there is no machine registration and no scope unit. So
# nspawn leaves the container in this script's own cgroups, and its systemd takes them as its
# root: two containers in the same cgroups would put their units at the same paths and kill each
# other's. Each run therefore moves itself into a cgroup of its own, made in every hierarchy the
# machine mounts, before the first container starts, and takes it down at the end. A cgroup that
# cannot be made, entered, left or removed fails the run, with the cause.
own_cgroups=()
own_name="udp-pairs-units.$$.$RANDOM"
# The name, for the caller to look for what this run left; only a run that makes them writes it.
rm -f "$work/cgroup-name"
# The cgroup folder of each hierarchy this run is in, one a line (for each line of
# /proc/$$/cgroup whose hierarchy the machine mounts).
current_cgroups() {
    local controllers path mount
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
        [ -z "$mount" ] || echo "$mount${path%/}"
    done <"/proc/$$/cgroup"
}
# Whether this run is in cgroups of its own in every hierarchy, not in its caller's.
in_own_cgroups() {
    local folder folders
    folders=$(current_cgroups)
    [ -n "$folders" ] || return 1
    while IFS= read -r folder; do
        [[ "$folder" == */"$own_name" ]] || return 1
    done <<<"$folders"
}
make_own_cgroups() {
    local parent own parents
    # Read whole before the first move, which changes what the file says.
    parents=$(current_cgroups)
    while IFS= read -r parent; do
        [ -n "$parent" ] || continue
        own="$parent/$own_name"
        mkdir "$own" || { echo "cannot make a cgroup of this run's own in $parent" >&2; exit 1; }
        own_cgroups+=("$own")
        # A v1 cpuset takes no process until it has processors and memory nodes of its own.
        if [ -f "$own/cpuset.cpus" ]; then
            cat "$parent/cpuset.cpus" >"$own/cpuset.cpus"
            cat "$parent/cpuset.mems" >"$own/cpuset.mems"
        fi
        echo "$$" >"$own/cgroup.procs" ||
            { echo "cannot move this run into its own cgroup $own" >&2; exit 1; }
    done <<<"$parents"
}
# Back to where it came from, and every cgroup below its own removed, the deepest first.
remove_own_cgroups() {
    local own failed=0
    for own in ${own_cgroups[@]+"${own_cgroups[@]}"}; do
        echo "$$" >"${own%/*}/cgroup.procs" ||
            { echo "cannot move this run back out of its cgroup $own" >&2; failed=1; }
        find "$own" -depth -type d -exec rmdir {} + ||
            { echo "cannot remove the run's cgroup $own" >&2; failed=1; }
    done
    own_cgroups=()
    return "$failed"
}
machine="udp-pairs-units-$$"
if [ "$(cat /proc/1/comm 2>/dev/null)" = systemd ] && [ -d /run/systemd/system ]; then
    registration=(--machine="$machine")
else
    registration=(--register=no --keep-unit)
    trap 'remove_own_cgroups || exit 1' EXIT
    # The look that this run left its caller's cgroups, first shown to catch a run still there.
    if in_own_cgroups; then
        echo "self-test: the own-cgroup look passes a run still in its caller's cgroups" >&2
        exit 1
    fi
    echo "$own_name" >"$work/cgroup-name"
    make_own_cgroups
    in_own_cgroups ||
        { echo "this run is still in its caller's cgroups: $(current_cgroups | tr '\n' ' ')" >&2; exit 1; }
fi

# The machine's own Debian mirror, from its apt sources (deb822 or one-line form).
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/*.sources \
    2>/dev/null | grep -v security | head -n 1 || true)
if [ -z "$mirror" ]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /security/ { print $2; exit }' /etc/apt/sources.list)
fi
[ -n "$mirror" ] || { echo "no Debian mirror in the apt sources" >&2; exit 1; }

# A root made by an earlier run for another suite is made again.
if [ "$(cat "$work/suite" 2>/dev/null)" != "$suite" ]; then
    rm -rf "$root"
fi
# One made before the package depended on bubblewrap is made again.
if [ ! -x "$root/lib/systemd/systemd" ] || [ ! -x "$root/usr/bin/bwrap" ]; then
    rm -rf "$root"
    debootstrap --variant=minbase \
        --include=systemd,systemd-sysv,dbus,python3,procps,libnss-systemd,bubblewrap \
        "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
        { tail -n 30 "$work/debootstrap.log" >&2; exit 1; }
    echo "$suite" >"$work/suite"
fi
# A root made by an earlier run starts again without the package and its traces.
if [ -x "$root/usr/bin/phrase_server" ]; then
    systemd-nspawn -q -D "$root" --private-network "${registration[@]}" \
        dpkg -P udp-pairs >/dev/null 2>&1 || true
fi
# A source install that an earlier run left (killed midway) would shadow the package's units.
find "$root/usr/local" \( -type f -o -type l \) -delete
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

# Registered with the machine's systemd, or in the run's own cgroups (see above).
nspawn=(systemd-nspawn -q -D "$root" --private-network "${registration[@]}")
"${nspawn[@]}" dpkg -i /root/udp-pairs.deb >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; exit 1; }

nspawn_pid=""
inside=()

# Powered off, whatever happened; nspawn must be gone within a minute.
power_off() {
    [ -n "$nspawn_pid" ] || return 0
    if ((${#inside[@]})); then
        "${inside[@]}" systemctl poweroff >/dev/null 2>&1 || true
    else
        # Its systemd was never found: nspawn asks it to power off (SIGRTMIN+3) on SIGTERM.
        kill -TERM "$nspawn_pid" 2>/dev/null || true
    fi
    for _ in $(seq 600); do
        if ! kill -0 "$nspawn_pid" 2>/dev/null; then
            wait "$nspawn_pid" 2>/dev/null || true
            nspawn_pid=""
            inside=()
            return 0
        fi
        sleep 0.1
    done
    echo "the container did not power off within a minute; killed" >&2
    kill -KILL "$nspawn_pid" 2>/dev/null || true
    wait "$nspawn_pid" 2>/dev/null || true
    nspawn_pid=""
    inside=()
}
trap 'power_off; remove_own_cgroups || exit 1' EXIT

container_init() {
    local pid child
    for child in $(pgrep -P "$1" || true); do
        if [ "$(sed -n 's/^NSpid:.*[[:space:]]//p' "/proc/$child/status" 2>/dev/null)" = 1 ]; then
            echo "$child"
            return
        fi
        pid=$(container_init "$child")
        [ -z "$pid" ] || { echo "$pid"; return; }
    done
}

# Boots the container and waits until its systemd has finished booting; `inside` then runs a
# command in it.
boot() {
    "${nspawn[@]}" --boot --console=read-only >"$work/console.log" 2>&1 &
    nspawn_pid=$!
    # The container's systemd: among nspawn's descendants (a child, or a grandchild where nspawn
    # registers the container), the process that is PID 1 of its own PID namespace.
    local init="" state=""
    for _ in $(seq 300); do
        init=$(container_init "$nspawn_pid")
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
    # The container's systemd in cgroups of this run's own, or runs at the same time would meet.
    in_own_cgroups "$init" || {
        cat "/proc/$init/cgroup" >&2
        echo "the container's systemd is not in cgroups of this run's own" >&2
        exit 1
    }
}
# Whether process PID is in this run's own cgroups (its machine scope where systemd registers it).
in_own_cgroups() {
    local want="/$own_name"
    ((${#own_cgroups[@]})) || want="/machine-$(systemd-escape "$machine").scope"
    local line
    while read -r line; do
        case "$line" in *"$want"/* | *"$want") return 0 ;; esac
    done <"/proc/$1/cgroup"
    return 1
}
# The check can fail: the machine's first process is in none of this run's cgroups, and where the
# run made its own, this script is in them.
if in_own_cgroups 1 || { ((${#own_cgroups[@]})) && ! in_own_cgroups $$; }; then
    echo "the check for the container's own cgroups cannot tell them from others" >&2
    exit 1
fi

boot
failed=0
"${inside[@]}" python3 /root/check_units.py || failed=1

# The operator's path through the README: a source install, then the package, which warns that
# the source install's units take precedence; the uninstall target, after which the package's unit
# is the one that runs; a switch between the servers as documented, which a reboot keeps.
power_off
source_build="$work/source-build"
# Afresh: a folder configured from another source tree would refuse this one.
rm -rf "$source_build"
cmake -S "$here/../.." -B "$source_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >"$work/source-build.log" 2>&1 && cmake --build "$source_build" >>"$work/source-build.log" 2>&1 ||
    { tail -n 30 "$work/source-build.log" >&2; exit 1; }
# The install and the uninstall run with the machine's /usr/local and /etc/systemd/system hidden
# under empty folders of a mount namespace of their own: a step that ignored DESTDIR (a fault of
# the code under test) would then write or delete nothing of the machine's own.
with_destdir() { # with_destdir COMMAND...: COMMAND with DESTDIR the container's root
    DESTDIR="$root" unshare -m --propagation private sh -c '
        mount -t tmpfs -o mode=0755 tmpfs /usr/local &&
        { [ ! -d /etc/systemd/system ] || mount -t tmpfs -o mode=0755 tmpfs /etc/systemd/system; } &&
        exec "$@"' sh "$@"
}
case "$root" in
/usr/local/* | /etc/systemd/system/*)
    echo "the container's root $root may not lie where the install steps hide the machine's" >&2
    exit 1
    ;;
esac
with_destdir cmake --install "$source_build" >/dev/null
# --pipe: the container's standard error is nspawn's, also when its standard output is not.
warned=$("${nspawn[@]}" --pipe dpkg -i /root/udp-pairs.deb 2>&1 >/dev/null) ||
    { echo "$warned" >&2; exit 1; }

check() { # check NAME COMMAND...: one step of the operator's path, which must succeed
    local name=$1
    shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}
warns_of_source_units() {
    grep -qF "udp-pairs: systemd runs these units in place of the package's:$(printf ' %s' \
        /usr/local/lib/systemd/system/{phrase,square}_server.service)" <<<"$warned" ||
        { echo "the install said: $warned" >&2; return 1; }
}
# runs UNIT PROGRAM: started, the unit's server is PROGRAM.
runs() {
    "${inside[@]}" systemctl start "$1" || return 1
    local pid
    pid=$("${inside[@]}" systemctl show -p MainPID --value "$1")
    [ "$("${inside[@]}" readlink "/proc/$pid/exe")" = "$2" ] || return 1
    "${inside[@]}" systemctl stop "$1"
}
nothing_left_in_usr_local() { [ -z "$(find "$root/usr/local" -type f)" ]; }
switch_to_square_server() {
    "${inside[@]}" systemctl disable --now phrase_server >/dev/null 2>&1 &&
        "${inside[@]}" systemctl enable --now square_server >/dev/null 2>&1
}
only_square_server_runs() {
    [ "$("${inside[@]}" systemctl is-active square_server)" = active ] &&
        [ "$("${inside[@]}" systemctl is-active phrase_server)" = inactive ]
}

check "the package warns of the source install's units" warns_of_source_units
boot
check "with a source install, systemd runs the source install's server" \
    runs phrase_server /usr/local/bin/phrase_server
with_destdir cmake --build "$source_build" --target uninstall >/dev/null
check "the uninstall target removes all that the install wrote" nothing_left_in_usr_local
"${inside[@]}" systemctl daemon-reload
check "after the uninstall, systemd runs the package's server" runs phrase_server /usr/bin/phrase_server
# A unit linked in from elsewhere (what `systemctl link` makes) shadows the package's as a copy
# does, and the install says so; a mask (a link to /dev/null) is no unit, and draws no word.
warns_of_a_linked_unit_not_of_a_mask() {
    local said status=0 etc="$root/etc/systemd/system"
    mkdir -p "$root/opt/udp-pairs-units"
    cp "$root/lib/systemd/system/phrase_server.service" "$root/opt/udp-pairs-units/"
    ln -s /opt/udp-pairs-units/phrase_server.service "$etc/phrase_server.service"
    ln -s /dev/null "$etc/square_server.service"
    # A dpkg database that the booted system's own jobs hold is waited for, as apt would.
    for _ in $(seq 60); do
        status=0
        said=$("${inside[@]}" dpkg -i /root/udp-pairs.deb 2>&1 >/dev/null) || status=1
        [ "$status" -eq 1 ] && [[ "$said" == *lock* ]] || break
        sleep 1
    done
    rm -f "$etc/phrase_server.service" "$etc/square_server.service"
    rm -rf "$root/opt/udp-pairs-units"
    "${inside[@]}" systemctl daemon-reload
    local wanted="udp-pairs: systemd runs these units in place of the package's:"
    wanted+=" /etc/systemd/system/phrase_server.service (remove them, a source install with its"
    wanted+=" uninstall target, then systemctl daemon-reload)"
    [ "$status" -eq 0 ] && grep -qxF "$wanted" <<<"$said" ||
        { echo "the install said: $said" >&2; return 1; }
}
check "the package warns of a linked unit, and not of a mask" warns_of_a_linked_unit_not_of_a_mask
"${inside[@]}" systemctl enable --now phrase_server >/dev/null 2>&1
check "the switch to square_server, as documented" switch_to_square_server
power_off
boot
check "after a reboot the chosen server runs, and the other does not" only_square_server_runs
"${inside[@]}" systemctl disable --now square_server >/dev/null 2>&1
purged() { "${inside[@]}" dpkg -P udp-pairs >/dev/null; }
check "the package purged at the end" purged
exit "$failed"
