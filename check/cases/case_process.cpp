#include "check/cases/case_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "check/cases/case_context.hpp"
#include "check/cases/case_report.hpp"
#include "check/containment/case_namespaces.hpp"
#include "check/containment/descriptor.hpp"
#include "check/containment/write_all.hpp"
#include "check/harness/process.hpp"

namespace {

// The first process of the case's PID namespace: a /proc of its own, then the case.
[[noreturn]] void run_in_namespace(const check_case& which, const programs_under_test& under,
                                   std::chrono::steady_clock::time_point deadline, int report)
{
    if (const std::string why = set_up_case_first_process(which.route); !why.empty()) {
        write_all(report, broken_report(difference{"the case's namespaces", "", why}));
        _exit(0);
    }
    try {
        case_context the_case(under, deadline);
        auto found = which.run(the_case);
        write_all(report, found ? differs_report(*found) : held_report());
    } catch (const sandbox_failure& failed) {
        // The probe showed that sandboxes start here: this one failed for its program.
        write_all(report, differs_report(difference{"the program's sandbox", "started",
                                                    failed.what(), difference::kind::plain}));
    } catch (const std::exception& failed) {
        write_all(report, broken_report(difference{"the case", "", failed.what()}));
    }
    _exit(0);
}

} // namespace

void die_with_parent(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        _exit(0); // gone already, or never to be noticed: the case's report is never read
    }
}

running_case start_case(const check_case& which, const programs_under_test& under, std::size_t slot)
{
    running_case run;
    run.slot = slot;
    run.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(which.bound);
    pipe_ends ends;
    if (!open_pipe(ends, O_CLOEXEC)) {
        return run;
    }
    const pid_t checker = getpid();
    run.pid = fork();
    if (run.pid == 0) {
        ends.read.reset();
        die_with_parent(checker);
        // The checker's terminal and report stay out of the case's reach, and so out of its
        // programs' through /proc, a second guard beside the capabilities they lack: the case
        // speaks through its report alone.
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) {
            write_all(ends.write.get(),
                      broken_report(difference{"the case's streams", "",
                                               "/dev/null: " + std::string(std::strerror(errno))}));
            _exit(0);
        }
        if (std::string why = enter_case_namespaces(); !why.empty()) {
            write_all(ends.write.get(),
                      broken_report(difference{"the case's namespaces", "", why}));
            _exit(0);
        }
        // Not dumpable (once its user namespace's maps are written, which takes a dumpable
        // process), and inherited by the case's first process: beside the capabilities that a
        // program lacks and these processes hold, a second reason why no program of the case
        // can open their descriptors through /proc or trace them.
        prctl(PR_SET_DUMPABLE, 0);
        const pid_t first = fork();
        if (first == 0) {
            // Its parent, outside its PID namespace, is 0 to it: no re-check can tell it gone.
            // Should it be gone before this, the case still ends by its own bounded waits.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            run_in_namespace(which, under, run.deadline, ends.write.get());
        }
        ends.write.reset();
        int status = 0;
        while (first > 0 && waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    if (run.pid > 0) {
        run.report = std::move(ends.read);
    }
    return run; // its report not open where the fork failed, errno saying why
}
