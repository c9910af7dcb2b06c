#include "check/containment/child_setup.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// What a failed step sends back: its errno, then its name.
struct failure {
    int error = 0;
    char step[60] = {};
};

[[noreturn]] void step_failed(int errors, const char* step)
{
    failure said;
    said.error = errno;
    for (std::size_t at = 0; step[at] != '\0' && at + 1 < sizeof said.step; ++at) {
        said.step[at] = step[at];
    }
    ssize_t written = write(errors, &said, sizeof said);
    static_cast<void>(written);
    _exit(1);
}

// Past the last capability this kernel knows, PR_CAPBSET_DROP says EINVAL.
bool drop_bounding_set()
{
    for (unsigned long cap = 0;; ++cap) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            return errno == EINVAL;
        }
    }
}

// A test's program, or the checker's, goes when the process that started it goes: it is in a
// session of its own, which no signal to that process's group reaches.
void die_with_parent(int errors, pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) < 0) {
        step_failed(errors, "prctl(PR_SET_PDEATHSIG)");
    }
    if (getppid() != parent) {
        _exit(1); // the parent is gone already, and with it the reader of `errors`
    }
    setsid();
}

void standard_streams(int errors, const child_plan& plan)
{
    const int in = plan.in >= 0 ? plan.in : open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(plan.out, 1) < 0 || dup2(plan.err, 2) < 0) {
        step_failed(errors, "its standard streams");
    }
    if (plan.takes_terminal && ioctl(0, TIOCSCTTY, 0) < 0) {
        step_failed(errors, "ioctl(TIOCSCTTY)");
    }
    if (plan.nonblocking_output && fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK) < 0) {
        step_failed(errors, "fcntl(O_NONBLOCK)");
    }
    for (int fd : plan.closed) {
        close(fd);
    }
}

void network_namespace(int errors, const child_plan& plan)
{
    if (plan.netns_fd >= 0 && setns(plan.netns_fd, CLONE_NEWNET) < 0) {
        step_failed(errors, "setns");
    }
}

// Nothing but 0, 1 and 2 and what is handed on, as from a shell: a descriptor that the parent
// inherited without close-on-exec (from CTest, say) would otherwise take the program's first
// number. `errors` moves past them, and goes at the exec. Returns where it now is.
int only_the_planned_descriptors(int errors, const child_plan& plan)
{
    const int first_free = 3 + static_cast<int>(plan.handed_on.size());
    // Each out of the way first, so that no dup2 below overwrites another still to come.
    int moved[8] = {};
    if (plan.handed_on.size() > sizeof moved / sizeof moved[0]) {
        errno = E2BIG;
        step_failed(errors, "the descriptors handed on");
    }
    const int high = 64;
    for (std::size_t i = 0; i < plan.handed_on.size(); ++i) {
        moved[i] = fcntl(plan.handed_on[i], F_DUPFD_CLOEXEC, high);
        if (moved[i] < 0) {
            step_failed(errors, "the descriptors handed on");
        }
    }
    const int errors_moved = fcntl(errors, F_DUPFD_CLOEXEC, high);
    if (errors_moved < 0) {
        step_failed(errors, "the set-up's own descriptor");
    }
    errors = errors_moved;
    for (std::size_t i = 0; i < plan.handed_on.size(); ++i) {
        if (dup2(moved[i], 3 + static_cast<int>(i)) < 0) {
            step_failed(errors, "the descriptors handed on");
        }
    }
    if (dup3(errors, first_free, O_CLOEXEC) < 0) {
        step_failed(errors, "the set-up's own descriptor");
    }
    errors = first_free;
    if (close_range(static_cast<unsigned>(first_free) + 1, ~0U, 0) < 0) {
        step_failed(errors, "close_range");
    }
    return errors;
}

void signals(const child_plan& plan)
{
    sigprocmask(SIG_SETMASK, &plan.mask, nullptr);
    std::signal(SIGHUP, plan.ignore_sighup ? SIG_IGN : SIG_DFL);
    std::signal(SIGPIPE, SIG_DFL);
}

void rights(int errors, const child_plan& plan)
{
    if (plan.rights == rights_kept::none && !give_up_every_right()) {
        step_failed(errors, "giving up every capability");
    }
    if (plan.rights == rights_kept::as_nobody) {
        // Root's bounding set first, while it may; the change of user then takes the rest.
        const gid_t nobody = 65534;
        if (!drop_bounding_set() || setgroups(0, nullptr) != 0 ||
            setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0 ||
            prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
            step_failed(errors, "becoming uid and gid 65534");
        }
    }
}

} // namespace

bool give_up_every_right()
{
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !drop_bounding_set()) {
        return false;
    }
    const unsigned long bits = SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_SETUID_FIXUP |
                               SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_NOROOT |
                               SECBIT_NOROOT_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                               SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0 ||
        prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
        return false;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capset, &header, none) == 0;
}

void become_planned_child(const child_plan& plan, pid_t parent, int errors)
{
    // Out of the way of 0, 1 and 2, which a parent started without them may have given it.
    if (const int high = fcntl(errors, F_DUPFD_CLOEXEC, 64); high >= 0) {
        errors = high;
    }
    die_with_parent(errors, parent);
    standard_streams(errors, plan);
    network_namespace(errors, plan);
    errors = only_the_planned_descriptors(errors, plan);
    signals(plan);
    rights(errors, plan);
    execve(plan.argv[0], plan.argv, plan.envp);
    if (plan.exec_failure_is_status) {
        _exit(127);
    }
    step_failed(errors, "execve");
}

std::string child_setup_failure(int errors)
{
    failure said;
    std::size_t got = 0;
    while (got < sizeof said) {
        const ssize_t n = read(errors, reinterpret_cast<char*>(&said) + got, sizeof said - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    if (got == 0) {
        return "";
    }
    if (got != sizeof said) {
        return "its set-up ended without a whole report";
    }
    said.step[sizeof said.step - 1] = '\0';
    return std::string(said.step) + ": " + std::strerror(said.error);
}
