#!/usr/bin/env python3
"""The servers' systemd units as installed by the package, checked inside a booted container.

It runs only there (run_in_container.sh), where systemd-nspawn --private-network gives it a
network namespace of its own: nothing it sends reaches the machine's network. Each check is a row
of CHECKS; each runs for both units where it concerns one. Exits 1 if any fails, after running
them all."""

import ctypes
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

PORT = 8000
UNITS = ("phrase_server", "square_server")


def request(number):
    """A request for `number`: 4 bytes in the host's byte order."""
    return struct.pack("=i", number)


def reply_to(unit, number):
    """What `unit` answers to `number`."""
    if unit == "phrase_server":
        return {1: b"mivex666", 2: b"ruko good", 3: b"mivex888", 4: b"bye"}.get(number, b"")
    square = (number * number) & 0xFFFFFFFF
    return struct.pack("=I", square)


def log_lines(unit, port, number):
    """The two log lines of `unit` for a 4-byte request for `number` from 127.0.0.1:`port`."""
    if unit == "phrase_server":
        text = reply_to(unit, number).decode()
        return [f"从 127.0.0.1:{port} 位置接收到的数字为(4 Bytes): {number}",
                f"发送回去内容为 {text}"]
    square = struct.unpack("=i", reply_to(unit, number))[0]
    return [f"从 127.0.0.1:{port} 位置接收到的数据(4 Bytes): {number}", f"发送回去的消息为 {square}"]


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=False)


def dpkg_failure(*arguments):
    """None when dpkg succeeds, else the end of what it said. A dpkg database that another
    process holds (a job of the booted system's own) is waited for, up to a minute: that is the
    machine's doing, not the package's."""
    for _ in range(60):
        result = run("dpkg", *arguments)
        if "lock" not in result.stderr or result.returncode == 0:
            break
        time.sleep(1)
    if result.returncode == 0:
        return None
    said = (result.stdout + result.stderr).strip().splitlines()
    return " / ".join(said[-3:]) or f"status {result.returncode}"


def systemctl(*arguments):
    return run("systemctl", *arguments)


class Client:
    """A UDP socket on 127.0.0.1 that asks the server once per call, with no second try."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def ask(self, number, limit=1.0):
        self.sock.sendto(request(number), ("127.0.0.1", PORT))
        self.sock.settimeout(limit)
        try:
            data, sender = self.sock.recvfrom(65536)
        except socket.timeout:
            return None
        return data if sender == ("127.0.0.1", PORT) else None

    def close(self):
        self.sock.close()


def answers(unit):
    """Whether the server of `unit` answers 2 as it should, asked once by a new client."""
    client = Client()
    try:
        return client.ask(2) == reply_to(unit, 2)
    finally:
        client.close()


def invocation(unit):
    return systemctl("show", "-p", "InvocationID", "--value", f"{unit}.service").stdout.strip()


def journal(invocation_id):
    """What the server of one run of its unit wrote to its standard output, line by line."""
    result = run("journalctl", "-q", "-o", "cat", f"_SYSTEMD_INVOCATION_ID={invocation_id}",
                 "_TRANSPORT=stdout")
    return result.stdout.splitlines()


def journal_within(invocation_id, wanted, limit):
    """The run's journal once it holds every line of `wanted`, or None after `limit` seconds."""
    deadline = time.monotonic() + limit
    while True:
        lines = journal(invocation_id)
        if all(line in lines for line in wanted):
            return lines
        if time.monotonic() > deadline:
            return None
        time.sleep(0.02)


def start(unit):
    # The checks start the units far more often than the start limit allows.
    systemctl("reset-failed", f"{unit}.service")
    return systemctl("start", f"{unit}.service")


def stop(unit):
    return systemctl("stop", f"{unit}.service")


def first_request_answered(unit):
    """Right after `systemctl start` returns, the very first datagram is answered: 20 of 20."""
    answered = 0
    for attempt in range(20):
        started = start(unit)
        if started.returncode != 0:
            return f"start {attempt} failed: {started.stderr.strip()}"
        answered += answers(unit)
        stop(unit)
    return None if answered == 20 else f"{answered} of 20 first requests answered"


def journal_is_live(unit):
    """Both log lines of an exchange are in the journal within a second of its reply."""
    if start(unit).returncode != 0:
        return "start failed"
    run_id = invocation(unit)
    client = Client()
    try:
        for number in (1, 2, 3):
            if client.ask(number) != reply_to(unit, number):
                return f"no reply to {number}"
            lines = log_lines(unit, client.port, number)
            if journal_within(run_id, lines, 1.0) is None:
                return f"the log lines of {number} were not in the journal within a second"
        return None
    finally:
        client.close()
        stop(unit)


def stop_keeps_the_log(unit):
    """A stop leaves every log line in the journal, in order."""
    if start(unit).returncode != 0:
        return "start failed"
    run_id = invocation(unit)
    client = Client()
    expected = ["bind success"]
    for i in range(50):
        number = i % 6
        if client.ask(number) != reply_to(unit, number):
            client.close()
            stop(unit)
            return f"no reply to request {i}"
        expected += log_lines(unit, client.port, number)
    client.close()
    if stop(unit).returncode != 0:
        return "stop failed"
    # The journal keeps no trailing blank: the reply line of an empty reply ends at "为".
    expected = [line.rstrip() for line in expected]
    lines = journal_within(run_id, expected, 2.0)
    if lines != expected:
        return f"the journal holds {len(lines or [])} lines, not the {len(expected)} logged"
    return None


def journal_cursor():
    """Where the journal ends now, for reading only what comes after."""
    shown = run("journalctl", "-q", "-n", "0", "--show-cursor").stdout
    return shown.strip().rsplit("cursor: ", 1)[-1]


def systemd_said(after):
    """What systemd itself has logged since the cursor `after`, line by line."""
    return run("journalctl", "-q", "-o", "cat", f"--after-cursor={after}", "_PID=1").stdout.splitlines()


def first_index(lines, prefix):
    return next((i for i, line in enumerate(lines) if line.startswith(prefix)), None)


def switches_do_not_clash(_unit=None):
    """10 switches between the units, 2.5 s apart: the other unit is stopped before this one
    starts, no start fails at its bind, and every start answers."""
    for switch in range(10):
        unit = UNITS[switch % 2]
        other = UNITS[(switch + 1) % 2]
        other_ran = systemctl("is-active", f"{other}.service").stdout.strip() == "active"
        cursor = journal_cursor()
        started = start(unit)
        if started.returncode != 0:
            return f"switch {switch} to {unit} failed: {started.stderr.strip()}"
        if not answers(unit):
            return f"switch {switch}: {unit} did not answer"
        if systemctl("is-active", f"{other}.service").stdout.strip() == "active":
            return f"switch {switch}: {other} still runs"
        said = systemd_said(cursor)
        stopped = first_index(said, f"Stopped {other}.service")
        starting = first_index(said, f"Starting {unit}.service")
        if other_ran and (stopped is None or starting is None or stopped > starting):
            return f"switch {switch}: {unit} began to start before {other} had stopped:\n" + \
                "\n".join(said)
        logged = run("journalctl", "-q", "-o", "cat", f"--after-cursor={cursor}",
                     "-u", "phrase_server", "-u", "square_server").stdout
        if "Address already in use" in logged:
            return f"switch {switch}: a start failed at its bind:\n{logged}"
        time.sleep(2.5)
    return None


def show(unit, prop):
    return systemctl("show", "-p", prop, "--value", f"{unit}.service").stdout.strip()


# Enough starts that a readiness wait which lets one start in ten report success with the port
# held fails this check every time (0.9^60 < 0.2%).
HELD_PORT_STARTS = 60


def held_port_fails(unit):
    """While another program holds UDP 8000, `systemctl start` fails, every one of
    HELD_PORT_STARTS times; the unit is restarted as it says (Restart=, up to its start limit)
    and then left failed."""
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    holder.bind(("0.0.0.0", PORT))
    try:
        for attempt in range(HELD_PORT_STARTS):
            started = start(unit)
            stop(unit)
            if started.returncode == 0:
                return f"start {attempt} returned success with the port held"
        start(unit)
        deadline = time.monotonic() + 20
        while systemctl("is-failed", f"{unit}.service").stdout.strip() != "failed":
            if time.monotonic() > deadline:
                state = systemctl("is-active", f"{unit}.service").stdout.strip()
                return f"still '{state}' 20 s after the start"
            time.sleep(0.1)
        restarts = show(unit, "NRestarts")
        # Every start the limit allows but the first is a restart, and systemd counts the one
        # the limit then refuses as well.
        wanted = int(show(unit, "StartLimitBurst"))
        if restarts != str(wanted):
            return f"restarted {restarts} times before it failed, not {wanted}"
        return None
    finally:
        holder.close()
        systemctl("reset-failed", f"{unit}.service")


def port_free():
    with open("/proc/net/udp", encoding="ascii") as table:
        return not any(line.split()[1].endswith(":1F40") for line in list(table)[1:])


def server_process(unit):
    """The main process of `unit` and the binary it runs, or (None, None)."""
    pid = show(unit, "MainPID")
    if pid in ("", "0"):
        return None, None
    try:
        return pid, os.readlink(f"/proc/{pid}/exe")
    except OSError:
        return pid, None


def masked(unit):
    """Whether `unit` is masked: its link in /etc/systemd/system leads to /dev/null."""
    path = f"/etc/systemd/system/{unit}.service"
    return os.path.islink(path) and os.path.realpath(path) == "/dev/null"


def answers_after_start(unit):
    """None when `systemctl start` succeeds and the server answers, else why not."""
    started = start(unit)
    if started.returncode != 0:
        return f"systemctl start {unit} failed: {started.stderr.strip()}"
    try:
        return None if answers(unit) else f"{unit} did not answer"
    finally:
        stop(unit)


def chrootless_install_leaves_the_system_alone():
    """A running server keeps its process, and the system's systemd is not reloaded, while the
    package goes into another root twice (the second time as an upgrade, which would restart a
    server) and is removed and purged there, with dpkg --root and the scripts run outside a
    chroot: DPKG_ROOT tells them the running system is not that root's."""
    other = "/srv/other-root"
    run("rm", "-rf", other)
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates"):
        os.makedirs(f"{other}/{folder}")
    for file in ("var/lib/dpkg/status", "var/lib/dpkg/available"):
        open(f"{other}/{file}", "w", encoding="ascii").close()
    if start("phrase_server").returncode != 0:
        return "phrase_server did not start"
    before, _ = server_process("phrase_server")
    cursor = journal_cursor()
    steps = [("-i", "/root/udp-pairs.deb"), ("-i", "/root/udp-pairs-upgrade.deb"),
             ("-r", "udp-pairs"), ("-P", "udp-pairs")]
    for action, what in steps:
        put = run("dpkg", f"--root={other}", "--force-script-chrootless", "--force-depends",
                  action, what)
        if put.returncode != 0:
            return f"dpkg --root={other} {action} {what} failed: {put.stdout}{put.stderr}"
    after, _ = server_process("phrase_server")
    # The journal shows every reload, once its lines are in: one made here must show, and be the
    # only one. Counted after it, since a line of an earlier reload may still be on its way.
    systemctl("daemon-reload")

    def reload_lines():
        # The line that starts a reload: the word and dots alone, not the lines around it.
        return [line for line in systemd_said(cursor) if re.fullmatch(r"Reloading\.+", line)]

    for _ in range(50):
        if reload_lines():
            break
        time.sleep(0.1)
    time.sleep(0.5)  # and any line of an earlier reload with it
    reloads = reload_lines()
    run("rm", "-rf", other)
    if after != before:
        return f"the system's phrase_server went from PID {before} to {after}"
    if not reloads:
        return "a daemon-reload left no \"Reloading\" line in the journal: reloads cannot be seen"
    if len(reloads) > 1:
        return f"installing into and removing from {other} reloaded the system's systemd " \
               f"({len(reloads) - 1} times)"
    return None


def package_life_cycle(_unit=None):
    """Install, enable one server, upgrade, stop and upgrade, install into another root, remove,
    reinstall, purge, as dpkg and an operator do them."""
    wants = "/etc/systemd/system/multi-user.target.wants/phrase_server.service"
    run("dpkg", "-P", "udp-pairs")
    for unit in UNITS:
        systemctl("reset-failed", f"{unit}.service")
        systemctl("unmask", f"{unit}.service")
    installed = run("dpkg", "-i", "/root/udp-pairs.deb")
    if installed.returncode != 0:
        return f"install failed: {installed.stdout}{installed.stderr}"
    for unit in UNITS:
        if show(unit, "ActiveState") != "inactive" or show(unit, "UnitFileState") != "disabled":
            return f"{unit} is {show(unit, 'ActiveState')}, {show(unit, 'UnitFileState')} " \
                "after the install: the package must leave the choice to the operator"
    if systemctl("enable", "--now", "phrase_server").returncode != 0:
        return "systemctl enable --now phrase_server failed"
    old_pid, _ = server_process("phrase_server")
    client = Client()
    try:
        if client.ask(1) != reply_to("phrase_server", 1):
            return "no answer after enable --now"

        upgraded = run("dpkg", "-i", "/root/udp-pairs-upgrade.deb")
        if upgraded.returncode != 0:
            return f"upgrade failed: {upgraded.stdout}{upgraded.stderr}"
        if not show("phrase_server", "Description").endswith("(upgraded)") or \
                show("phrase_server", "NeedDaemonReload") != "no":
            return "systemd did not reload the units after the upgrade"
        new_pid, binary = server_process("phrase_server")
        if new_pid in (None, old_pid) or binary != "/usr/bin/phrase_server":
            return f"after the upgrade the server is {new_pid} running {binary}, " \
                f"not a new process on the new binary (it was {old_pid})"
        if client.ask(2) != reply_to("phrase_server", 2):
            return "no answer after the upgrade"
    finally:
        client.close()

    # Enabled, but stopped by the operator: an upgrade (here the same version again) must not
    # start it.
    stop("phrase_server")
    failure = dpkg_failure("-i", "/root/udp-pairs-upgrade.deb")
    if failure:
        return f"the second upgrade failed: {failure}"
    if show("phrase_server", "ActiveState") != "inactive":
        return "an upgrade started phrase_server, which was enabled but stopped"

    why = chrootless_install_leaves_the_system_alone()
    if why:
        return why

    failure = dpkg_failure("-r", "udp-pairs")
    if failure:
        return f"remove failed: {failure}"
    if run("pgrep", "-x", "phrase_server").returncode == 0 or not port_free():
        return "a server still runs, or UDP port 8000 is held, after the remove"
    for unit in UNITS:
        if masked(unit):
            return f"{unit} is masked after the remove"
    failure = dpkg_failure("-i", "/root/udp-pairs.deb")
    if failure:
        return f"the reinstall after the remove failed: {failure}"
    why = answers_after_start("phrase_server")
    if why:
        return f"after remove and reinstall: {why}"

    # Removing udp-pairs 0.2.0 masked both units; installing this one must lift that mask.
    failure = dpkg_failure("-r", "udp-pairs")
    if failure:
        return f"the second remove failed: {failure}"
    # As that version's postrm ran it: deb-systemd-helper acts only when dpkg runs it.
    run("env", "DPKG_MAINTSCRIPT_PACKAGE=udp-pairs", "DPKG_MAINTSCRIPT_NAME=postrm",
        "deb-systemd-helper", "mask", *(f"{unit}.service" for unit in UNITS))
    for unit in UNITS:
        if not masked(unit):
            return f"the old mask of {unit} could not be made for the check"
    failure = dpkg_failure("-i", "/root/udp-pairs.deb")
    if failure:
        return f"the install over an old mask failed: {failure}"
    for unit in UNITS:
        why = answers_after_start(unit)
        if why:
            return f"after an install over the mask an older version left: {why}"

    failure = dpkg_failure("-r", "udp-pairs")
    if failure:
        return f"the last remove failed: {failure}"
    failure = dpkg_failure("-P", "udp-pairs")
    if failure:
        return f"purge failed: {failure}"
    if os.path.lexists(wants):
        return f"{wants} is left after the purge"
    for unit in UNITS:
        if masked(unit):
            return f"{unit} is masked after the purge"
    return None


def security_rating(unit):
    """`systemd-analyze security` still rates the unit 1.1."""
    result = run("systemd-analyze", "security", f"{unit}.service")
    last = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ""
    return None if "1.1" in last else f"rated: {last or result.stderr.strip()}"


# (name, check, for each unit or once)
# The send buffer of the AF_UNIX stream socket that the tests give a server for its log, in the
# place of journald's (an unprivileged socketpair's default).
TESTS_STREAM_BUFFER = 212992


def stdout_is_the_tests_model(unit):
    """The unit's standard output is what the tests model it as: an AF_UNIX stream socket, whose
    send buffer is at least the one the tests' socket has, so that the tests' is the one that
    fills first."""
    if start(unit).returncode != 0:
        return f"{unit} did not start"
    pid = int(show(unit, "MainPID"))
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        # pidfd_getfd: a copy of the server's descriptor 1, as its own socket object.
        fd = libc.syscall(438, pidfd, 1, 0)
        if fd < 0:
            return f"pidfd_getfd: {os.strerror(ctypes.get_errno())}"
    finally:
        os.close(pidfd)
    out = socket.socket(fileno=fd)
    try:
        if out.family != socket.AF_UNIX or out.type != socket.SOCK_STREAM:
            return f"its standard output is {out.family!r}, {out.type!r}, not an AF_UNIX stream"
        room = out.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)
        if room < TESTS_STREAM_BUFFER:
            return f"its send buffer holds {room} bytes, less than the tests' {TESTS_STREAM_BUFFER}"
    finally:
        out.close()
    return None


def sigpipe_is_ignored(unit):
    """The unit's server runs with SIGPIPE ignored, as systemd's IgnoreSIGPIPE= default leaves it:
    a journal that is gone costs it log lines, not its life, as the manual pages say."""
    if start(unit).returncode != 0:
        return f"{unit} did not start"
    pid = int(show(unit, "MainPID"))
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        ignored = next((int(line.split()[1], 16) for line in status
                        if line.startswith("SigIgn:")), None)
    if ignored is None:
        return f"no SigIgn in /proc/{pid}/status"
    sigpipe = 1 << (signal.SIGPIPE - 1)
    return None if ignored & sigpipe else f"SIGPIPE is not ignored (SigIgn {ignored:016x})"


CHECKS = [
    ("first request after start is answered", first_request_answered, True),
    ("journal shows each exchange at once", journal_is_live, True),
    ("stdout is an AF_UNIX stream, as the tests model it", stdout_is_the_tests_model, True),
    ("SIGPIPE is ignored, as the manual pages say", sigpipe_is_ignored, True),
    ("stop leaves the whole log", stop_keeps_the_log, True),
    ("switches between the units do not clash", switches_do_not_clash, False),
    ("a held port fails every start, restarts, then stays failed", held_port_fails, True),
    ("security rating", security_rating, True),
    # Last: it ends with the package purged.
    ("package install, upgrade, remove and purge", package_life_cycle, False),
]


# What systemd says when the container's own cgroups fail it, as when two containers share them:
# a fault of the machine the check runs on, which no unit or package can cause or mend.
ENVIRONMENT_FAULTS = ("status=219/CGROUP", "Failed to kill control group",
                      "Failed to attach to cgroup", "Failed to create cgroup")


def environment_fault(after):
    """The first line since the cursor `after` in which systemd reports that its cgroups failed
    it, or None."""
    return next((line for line in systemd_said(after)
                 if any(fault in line for fault in ENVIRONMENT_FAULTS)), None)


def main():
    if not os.path.exists("/run/systemd/container"):
        print("check_units.py runs only inside the container that run_in_container.sh boots",
              file=sys.stderr)
        return 2
    failed = 0
    for name, check, per_unit in CHECKS:
        for unit in UNITS if per_unit else (None,):
            began = time.monotonic()
            cursor = journal_cursor()
            try:
                why = check(unit)
            except Exception as error:  # pylint: disable=broad-except
                why = f"{type(error).__name__}: {error}"
            # Each check begins with both units stopped, whatever the one before left.
            for each in UNITS:
                stop(each)
            label = f"{name} ({unit})" if unit else name
            took = time.monotonic() - began
            fault = environment_fault(cursor) if why is not None else None
            if fault:
                # Still a failure, never retried: only the words say whose fault it is.
                why = (f"not the units' fault: systemd in the container could not use its own "
                       f"cgroups (\"{fault}\"); is another container running in the same "
                       f"cgroups? (the check said: {why})")
            print(f"{'ok  ' if why is None else 'FAIL'} {label} [{took:.1f} s]"
                  + ("" if why is None else f": {why}"), flush=True)
            failed += why is not None
    print(f"{sum(len(UNITS) if p else 1 for _, _, p in CHECKS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
