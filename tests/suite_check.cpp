// Run before every test that starts a program: those tests bind port 8000 and send broadcasts, and
// run only inside a private network namespace. Where none can be made, this one test says why and
// what to do, and the others are not run, so the suite fails instead of passing untested.
//
// usage: suite_check [CHECKER]
// With CHECKER (udp-pairs-check, where its tests are built), it must also be able to run a case
// here: where it cannot make the sandboxes its programs run in (root in a chroot, root without
// CAP_SETPCAP), its tests would each fail on their own, one by one, for the machine's reason.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/harness/process.hpp"
#include "check/harness/scratch_folder.hpp"
#include "tests/fixture/direct_start.hpp"
#include "tests/namespaces/suite_remedy.hpp"

namespace {

// Why this process may make no user namespace, tried in a child of its own; "" where it may.
std::string why_no_user_namespace()
{
    int ends[2];
    if (pipe(ends) != 0) {
        return "";
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        const int error = unshare(CLONE_NEWUSER) == 0 ? 0 : errno;
        _exit(write(ends[1], &error, sizeof error) == sizeof error ? 0 : 1);
    }
    close(ends[1]);
    int error = 0;
    if (child < 0 || read(ends[0], &error, sizeof error) != sizeof error) {
        error = 0;
    }
    close(ends[0]);
    if (child > 0) {
        waitpid(child, nullptr, 0);
    }
    return error == 0 ? "" : std::strerror(error);
}

// "" where `checker` runs a case here, else its reason and remedy. An empty folder is enough: a
// program that is not there is that program's failure (status 1), while no case running at all
// is status 2, with the checker's own words.
std::string why_checker_cannot_run(const std::string& checker)
{
    const std::string empty = make_scratch_folder("suite_check");
    if (empty.empty()) {
        return "no scratch folder for an empty folder to check";
    }
    std::filesystem::permissions(
        empty, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec);
    std::string why;
    try {
        test_program run(launch{.path = checker,
                                .arguments = {"--only", "square_client", empty},
                                .out = output_to::file},
                         start_policy{});
        const auto status = run.wait(std::chrono::seconds(60));
        if (!status) {
            why = "it did not end within 60 s";
        } else if (!exited_with(*status, 0) && !exited_with(*status, 1)) {
            why = run.error_output();
            while (!why.empty() && why.back() == '\n') {
                why.pop_back();
            }
            if (why.empty()) {
                why = "it ended with " + describe(*status) + " and said nothing";
            }
        }
    } catch (const std::exception& failed) {
        why = std::string("it could not be started: ") + failed.what();
    }
    std::error_code ignored;
    std::filesystem::remove_all(empty, ignored);
    return why;
}

} // namespace

int main(int argc, char** argv)
{
    std::string why = enter_private_network();
    if (!why.empty()) {
        std::fprintf(stderr, "cannot make a private network namespace (%s): %s\n", why.c_str(),
                     suite_remedy().c_str());
        return 1;
    }
    if (argc > 1) {
        why = why_checker_cannot_run(argv[1]);
        if (!why.empty()) {
            // Root may always make one, but not in a chroot: the checker's sandboxes need one.
            const std::string refused = why_no_user_namespace();
            std::fprintf(stderr, "the tests of udp-pairs-check cannot run here: %s%s%s%s\n",
                         why.c_str(),
                         refused.empty() ? ""
                                         : "; this process may make no user namespace ("
                                           "unshare(CLONE_NEWUSER): ",
                         refused.c_str(),
                         refused.empty() ? ""
                                         : "), as in a chroot, where the kernel makes none: run "
                                           "the tests in a container (systemd-nspawn) or a "
                                           "virtual machine");
            return 1;
        }
    }
    return 0;
}
