// Runs a command where no namespace can be made: a seccomp filter refuses unshare, setns and a
// clone that asks for a namespace with EPERM, as Docker's default profile does for a container
// that is not privileged. For checking what the suite says and does there, as root or not.
//
// usage: refuse_namespaces [--let setns|KIND] COMMAND [ARGUMENT...]
//        refuse_namespaces [--let setns|KIND] --check
// Before the command, and alone with --check, it makes sure that the filter refuses each way to
// each kind of namespace and lets a plain fork by; --let setns leaves setns out of the filter, and
// --let KIND (user, net, ...) that kind out of clone's flags, for CI to see that check fail.

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string_view>

#include <linux/filter.h>
#include <linux/sched.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct kind {
    const char* name;
    unsigned flag;
    const char* flag_name;
};
constexpr kind namespace_kinds[] = {
    {"mount", CLONE_NEWNS, "CLONE_NEWNS"},    {"cgroup", CLONE_NEWCGROUP, "CLONE_NEWCGROUP"},
    {"uts", CLONE_NEWUTS, "CLONE_NEWUTS"},    {"ipc", CLONE_NEWIPC, "CLONE_NEWIPC"},
    {"user", CLONE_NEWUSER, "CLONE_NEWUSER"}, {"pid", CLONE_NEWPID, "CLONE_NEWPID"},
    {"net", CLONE_NEWNET, "CLONE_NEWNET"},
};

// Whether `call` fails with EPERM, tried in a child of its own: a call that goes through changes
// only that child.
template <typename Call> bool refused_in_child(Call call)
{
    const pid_t child = fork();
    if (child == 0) {
        _exit(call() < 0 && errno == EPERM ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// With the filter in place: every way to every kind of namespace fails with EPERM, and a fork
// still works. Returns the exit status: 0 when all holds.
int check_filter()
{
    int failures = 0;
    auto expect_refused = [&](const char* call, const char* flag_name, bool refused) {
        if (!refused) {
            std::fprintf(stderr, "refuse_namespaces: %s(%s) was not refused with EPERM\n", call,
                         flag_name);
            ++failures;
        }
    };
    for (const kind& each : namespace_kinds) {
        const unsigned flag = each.flag;
        expect_refused("unshare", each.flag_name,
                       refused_in_child([flag] { return unshare(static_cast<int>(flag)); }));
        expect_refused("setns", each.flag_name,
                       refused_in_child([flag] { return setns(0, static_cast<int>(flag)); }));
        expect_refused("clone", each.flag_name, refused_in_child([flag] {
                           const long cloned = syscall(SYS_clone, flag | SIGCHLD, nullptr, nullptr,
                                                       nullptr, nullptr);
                           if (cloned == 0) {
                               _exit(0); // a grandchild that the clone made after all
                           }
                           return cloned < 0 ? -1 : 0;
                       }));
    }
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        std::fputs("refuse_namespaces: a plain fork was refused\n", stderr);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // --let setns, or --let KIND (a namespace_kinds name): that way through is left open.
    bool let_setns = false;
    unsigned namespaces = 0;
    for (const kind& each : namespace_kinds) {
        namespaces |= each.flag;
    }
    if (argc > 2 && std::string_view(argv[1]) == "--let") {
        const std::string_view let = argv[2];
        bool known = let == "setns";
        let_setns = known;
        for (const kind& each : namespace_kinds) {
            if (let == each.name) {
                namespaces &= ~each.flag;
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "refuse_namespaces: nothing named %s to let through\n", argv[2]);
            return 2;
        }
        argv += 2;
        argc -= 2;
    }
    if (argc < 2) {
        std::fputs("usage: refuse_namespaces [--let setns|KIND] COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    constexpr unsigned refuse = SECCOMP_RET_ERRNO | EPERM;
    // Of clone's flags, the low 32 bits hold every namespace flag. clone3 passes its flags in
    // memory, which a filter cannot read: refused whole, and the C library then falls back to
    // clone. The architecture is not checked: this is a test's tool, not a guard.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, let_setns ? ~0U : SYS_setns, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaces, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("refuse_namespaces: seccomp");
        return 1;
    }
    // A filter that lets a way through would make every use of it a test of nothing.
    const int holds = check_filter();
    if (holds != 0 || std::string_view(argv[1]) == "--check") {
        return holds;
    }
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
