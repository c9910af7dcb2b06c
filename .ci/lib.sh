# What the stages share; each stage sources it first. It puts the stage in the repository's root,
# stops it at the first failing command, and gives it: `need` (install what is missing), the
# self-test of a check, scratch folders that go on any exit, the check that no program of this
# clone outlives a suite, and the package that several stages look at.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# apt_get ARGUMENT...: apt-get, non-interactively, waiting for a lock that another apt or dpkg
# holds (unattended upgrades, a second run) for up to 10 minutes, saying so, instead of failing at
# once. dpkg's lock has an option for that; the package lists' lock, taken by `update`, has none.
apt_get() {
    local started=$SECONDS status log
    log=$(mktemp)
    while :; do
        status=0
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get -o DPkg::Lock::Timeout=600 "$@" 2>&1 | tee "$log" || status=$?
        if ((status == 0)) || ! grep -q '^E: Could not get lock' "$log" ||
            ((SECONDS - started >= 600)); then
            rm -f "$log"
            return "$status"
        fi
        echo "apt-get $1: another apt or dpkg holds its lock; trying again in 10 s" >&2
        sleep 10
    done
}
# need PACKAGE...: installs those of Debian's packages that are missing. The package lists are
# read afresh once per run of .ci/run (UDP_PAIRS_CI_UPDATED names a file that says so), or once
# per stage run alone.
need() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    if [ -z "${UDP_PAIRS_CI_UPDATED:-}" ] || [ ! -s "$UDP_PAIRS_CI_UPDATED" ]; then
        apt_get update -q
        [ -z "${UDP_PAIRS_CI_UPDATED:-}" ] || echo updated >"$UDP_PAIRS_CI_UPDATED"
    fi
    apt_get install -y -q --no-install-recommends "${missing[@]}"
}
# What every stage builds with.
need git cmake ninja-build g++
# The packages of the README's set-up line, as printed: what the README's commands need.
readme_packages() {
    local line
    line=$(grep -m1 -E '^ +apt-get update && apt-get install -y ' README.md) ||
        { echo "no set-up line in the README" >&2; exit 1; }
    read -r -a packages <<<"${line#*install -y }"
    ((${#packages[@]} > 0)) || { echo "the README's set-up line names no package" >&2; exit 1; }
    need "${packages[@]}"
}

# Every check fails when its tool fails, and when it has nothing to check. Each checking step is a
# function, first shown able to fail, in the stage that uses it: fed a known-bad input, it must
# reject it, and fed a good one, accept it (so that its tool runs at all). A check that passes bad
# input checks nothing.
self_test() { # self_test NAME 'GOOD COMMAND' 'BAD COMMAND'
    if ! eval "$2" >/dev/null 2>&1; then
        echo "self-test: the $1 check fails on good input (is its tool there?): $2" >&2
        exit 1
    fi
    if eval "$3" >/dev/null 2>&1; then
        echo "self-test: the $1 check passes a known-bad input: $3" >&2
        exit 1
    fi
    echo "self-test: the $1 check accepts good input and rejects bad"
}
# The self-test's own, on every stage: one that lets a check that accepts anything, or one that
# rejects everything, go on would prove nothing.
if (self_test "accept-anything" true true) >/dev/null 2>&1 ||
    (self_test "reject-anything" false false) >/dev/null 2>&1 ||
    ! (self_test "sound" true false) >/dev/null 2>&1; then
    echo "self-test: the self-test does not stop a stage whose check proves nothing" >&2
    exit 1
fi

# Scratch folders go whatever ends the stage, a failed step included.
scratch=()
trap 'rm -rf ${scratch[@]+"${scratch[@]}"}' EXIT
scratch_folder() { # scratch_folder VARIABLE: a new folder, named in VARIABLE
    local made
    made=$(mktemp -d)
    scratch+=("$made")
    printf -v "$1" '%s' "$made"
}

# lintian on packages, with the errors and warnings it finds failing the check.
package_check() { lintian --fail-on error,warning "$@"; }
# Its self-test: a file in /usr/local, and the other errors of a package made in haste. lintian's
# good input is the project's own package, checked where it is made; here it must run and reject.
prove_package_check() {
    local bad
    scratch_folder bad
    mkdir -p "$bad/deb/DEBIAN" "$bad/deb/usr/local/bin"
    printf 'Package: bad\nVersion: 1\nArchitecture: all\nMaintainer: n <n@example.org>\nDescription: bad\n' \
        >"$bad/deb/DEBIAN/control"
    echo x >"$bad/deb/usr/local/bin/x"
    dpkg-deb --root-owner-group -b "$bad/deb" "$bad/bad.deb" >/dev/null
    self_test lintian 'command -v lintian' "package_check '$bad/bad.deb'"
}

# Every program a test started must be gone when the suite ends, whatever became of the test:
# any of the six, or the checker, that runs from this clone, by whatever path it was started. Its
# executable says so, or, under the emulator or valgrind, the path among its arguments.
is_ours() {
    case "$1" in
    "$PWD"/*/phrase_server | "$PWD"/*/phrase_client | "$PWD"/*/square_server | \
        "$PWD"/*/square_client | "$PWD"/*/broadcast_sender | "$PWD"/*/broadcast_receiver | \
        "$PWD"/*/udp-pairs-check) return 0 ;;
    *) return 1 ;;
    esac
}
no_programs_left() {
    local left=0 process word words
    for process in /proc/[0-9]*; do
        words=()
        { mapfile -d "" -t words <"$process/cmdline"; } 2>/dev/null || continue
        words+=("$(readlink "$process/exe" 2>/dev/null || true)")
        for word in "${words[@]}"; do
            if is_ours "$word"; then
                echo "still running: ${process#/proc/} ${words[*]}" >&2
                left=1
                break
            fi
        done
    done
    ((left == 0)) || { echo "programs from this clone still run after the tests" >&2; exit 1; }
}
# run_then_look COMMAND...: a suite (a workflow that runs tests), then that look. The suite's own
# failure is the stage's, whatever set -e does where this is called.
run_then_look() {
    "$@" || return
    no_programs_left
}
# leaves_one FOLDER NAME: run_then_look's status for a command that leaves NAME running
leaves_one() {
    local status=0
    (run_then_look sh -c '"$0/$1" 60 >/dev/null 2>&1 & echo $! >"$0/pid"' "$1" "$2") ||
        status=$?
    kill "$(cat "$1/pid")"
    return "$status"
}
# suite_then_look COMMAND...: run_then_look, first shown in the stage's first call to fail a suite
# that fails, and a command that leaves any of "ours" running.
suite_then_look() {
    if [ -z "${looked_proven:-}" ]; then
        local bad="$PWD/build/ci-left" name
        self_test "suite's failure" 'run_then_look true' 'run_then_look false'
        mkdir -p "$bad"
        for name in phrase_server phrase_client square_server square_client broadcast_sender \
            broadcast_receiver udp-pairs-check; do
            cp /bin/sleep "$bad/$name"
            self_test "programs left ($name)" 'run_then_look true' "leaves_one '$bad' $name"
        done
        rm -rf "$bad"
        looked_proven=1
    fi
    run_then_look "$@"
}

# The native package, as the package stage makes it; brought up to date here (a build that has
# nothing to do takes seconds), so that a stage that only looks at it runs alone and never looks
# at an old one. Sets `deb` to its path.
the_package() {
    local debs
    # A package of an earlier version, left by an earlier build, is not this one.
    rm -f build/package/udp-pairs_*.deb
    cmake --workflow --preset package >/dev/null
    debs=(build/package/udp-pairs_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] ||
        { echo "not one package in build/package: ${debs[*]}" >&2; exit 1; }
    deb=${debs[0]}
}
# The package's files, unpacked into a scratch root. Sets `root`.
the_package_root() {
    the_package
    scratch_folder root
    dpkg -x "$deb" "$root"
    # Open to others, as / is: run as root, udp-pairs-check runs the programs as uid 65534.
    chmod 755 "$root"
}

# The README's test command's build, without its run, for a stage that needs the dev build only.
the_dev_build() {
    [ -f build/dev/build.ninja ] || cmake --preset dev >/dev/null
    cmake --build --preset dev >/dev/null
}
