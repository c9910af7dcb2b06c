#include "check/harness/sandboxed_start.hpp"

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "check/containment/bubblewrap.hpp"
#include "check/containment/child_setup.hpp"
#include "check/containment/descriptor.hpp"
#include "check/harness/call_failed.hpp"
#include "check/harness/forked_child.hpp"
#include "check/harness/program_command.hpp"

process::started start_in_sandbox(const program_launch& how, const start_policy& policy)
{
    if (!policy.sandboxed) {
        throw std::runtime_error("starting " + how.path + ": the start policy has no sandbox");
    }
    const sandbox& box = *policy.sandboxed;
    // The sandbox starts elsewhere: the program by its full path, with no "." or "..": the sandbox
    // shows the folder by its normal path, and a ".." after a folder it does not show (one in the
    // host's /tmp) would lead nowhere there.
    std::string path = how.path;
    if (!path.starts_with("/")) {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) {
            fail("getcwd");
        }
        path = std::string(here) + "/" + path;
    }
    path = std::filesystem::path(path).lexically_normal().string();
    program_command command(policy, path, how.arguments);
    std::vector<std::string> words = bubblewrap_command(
        box, command.words, {.closed = how.closed, .ignore_sighup = how.ignore_sighup});
    std::vector<char*> argv = exec_list(words);
    std::vector<char*> envp = exec_list(command.variables);

    stream_set streams({.out = how.out, .stdin_pipe = how.stdin_pipe, .pipe_bytes = how.pipe_bytes},
                       policy.kept);
    pipe_ends report;
    if (!open_pipe(report, O_CLOEXEC)) {
        fail("pipe2");
    }
    child_plan plan;
    sigemptyset(&plan.mask);
    plan.in = streams.program_input();
    plan.out = streams.program_output();
    plan.err = streams.program_error();
    // The first process's report on 3 and its image on 4; the descriptors the program starts
    // without are the first process's to close (--close).
    plan.handed_on = {report.write.get(), box.first_process};
    // Else root of the case's own user namespace: bubblewrap, run as root there, needs its
    // capabilities to map the sandbox's user, and takes every one away from the program
    // (--cap-drop ALL, and no_new_privs, as always).
    plan.rights = box.as_nobody ? rights_kept::as_nobody : rights_kept::all;
    plan.argv = argv.data();
    plan.envp = envp.data();
    forked_child bubblewrap = fork_planned_child(plan, "the program's sandbox did not start");
    report.write.reset();
    return {.path = how.path,
            .streams = std::move(streams),
            .child = std::move(bubblewrap),
            .report = std::move(report.read)};
}

std::unique_ptr<process> start_program(const program_launch& how, const start_policy& policy)
{
    if (!policy.sandboxed && policy.direct != nullptr) {
        return policy.direct(how, policy);
    }
    return std::make_unique<process>(start_in_sandbox(how, policy));
}
