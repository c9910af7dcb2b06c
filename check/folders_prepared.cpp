#include "check/folders_prepared.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "check/as_nobody.hpp"
#include "check/cases/runner.hpp"
#include "check/containment/first_process_image.hpp"
#include "check/containment/nobody_view.hpp"
#include "check/harness/machine_probe.hpp"
#include "check/harness/process.hpp"
#include "check/harness/start_probes.hpp"
#include "check/programs_found.hpp"

namespace {

// What every folder's programs start with, but the folders their sandboxes show and hide; "" or
// why no program can start at all.
std::string common_policy(const std::vector<std::string>& also_shown, start_policy& starts)
{
    // What a user set around the checker must not change a verdict: each program gets this much
    // and no more. A UTF-8 locale, so that a runtime that asks for one (a JVM) prints the Chinese
    // lines as UTF-8; PATH, for a script's interpreter; HOME, which some runtimes want.
    starts.environment = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=/tmp", "LANG=C.UTF-8"};
    // However much a program prints, the report and the checker's memory stay small.
    starts.kept = std::size_t{64} * 1024;
    // No capability in the cases' namespaces: a program can neither leave them nor look into the
    // processes that judge it.
    starts.no_rights = true;
    // Beyond that, each program in a sandbox of its own: it sees the system read-only, and
    // as root it is not root on the host either.
    sandbox box;
    box.bubblewrap = on_path("bwrap");
    if (box.bubblewrap.empty()) {
        return "bwrap not found on PATH: each program under test runs in a sandbox of "
               "bubblewrap's: install it (apt-get install bubblewrap)";
    }
    std::string missing;
    std::error_code failed;
    // Read once, before any view covers the folder the checker runs from.
    box.first_process = first_process_image(
        std::filesystem::read_symlink("/proc/self/exe", failed).parent_path(), missing);
    if (box.first_process < 0) {
        return missing;
    }
    box.as_nobody = can_become_nobody();
    for (const std::string& folder : also_shown) {
        if (!std::filesystem::is_directory(folder, failed)) {
            return "--show " + folder + ": no such folder";
        }
        box.also_shown.push_back(
            std::filesystem::absolute(folder, failed).lexically_normal().string());
        while (box.also_shown.back().size() > 1 && box.also_shown.back().ends_with('/')) {
            box.also_shown.back().pop_back();
        }
    }
    starts.sandboxed = box;
    return "";
}

// Where `folder`'s programs are and which may not run; "" or why none of its cases can run.
std::string programs_of(const std::string& folder, const std::set<std::string>& only,
                        programs_under_test& under)
{
    if (!folder.empty() && !std::filesystem::is_directory(folder)) {
        return folder + ": no such folder";
    }
    under.paths = located(folder);
    std::erase_if(under.paths, [&](const auto& found) {
        return !only.empty() && !only.contains(found.first); // not run, so not looked at
    });
    if (!folder.empty()) {
        under.refused = links_out(folder, under.paths);
    }
    sandbox& box = *under.starts.sandboxed;
    box.folders = folders_shown(folder, under.paths);
    box.hidden = own_programs_hidden(folder);
    // Of those, only what a sandbox would show: hiding the rest would put their paths into it.
    std::erase_if(box.hidden,
                  [&](const std::string& file) { return !shown_in_sandbox(box, file); });
    return "";
}

// As root, after the views: what uid 65534 could not reach is hidden already, and a folder it
// cannot reach is not checked.
std::string reachable_as_nobody(programs_under_test& under)
{
    sandbox& box = *under.starts.sandboxed;
    // What uid 65534 cannot reach (a build in /root, one a view covers) is out of its reach
    // already, and a sandbox of its could not even hide it.
    box.hidden = reached_by_nobody(box.hidden);
    if (const std::string why = unreachable_by_nobody(under.paths, under.refused); !why.empty()) {
        return "as root, it runs each program as uid and gid 65534 (nobody), who cannot run " +
               why +
               ": let all users read and enter the folder and the folders above it (chmod a+rX), "
               "or copy it where they may, or run udp-pairs-check as a plain user";
    }
    return "";
}

} // namespace

std::vector<folder_prepared> prepare_folders(const std::vector<std::string>& folders,
                                             const std::set<std::string>& only,
                                             const std::vector<std::string>& also_shown,
                                             std::string& fatal)
{
    start_policy starts;
    fatal = common_policy(also_shown, starts);
    std::vector<folder_prepared> prepared;
    if (!fatal.empty()) {
        return prepared;
    }
    for (const std::string& folder : folders) {
        folder_prepared each{.folder = folder, .under = {.starts = starts}};
        each.not_checked = programs_of(folder, only, each.under);
        // One folder named alone may be this build or an install (the README's example); in a
        // class, a student's folder that leads to them would borrow their pass.
        if (each.not_checked.empty() && folders.size() > 1) {
            each.not_checked = checkers_own_program(each.under.paths);
        }
        prepared.push_back(std::move(each));
    }
    if (starts.sandboxed->as_nobody) {
        // Each folder at its own path, read-only, in views made all at once. Where one cannot be
        // made and nothing was touched for it, the folder must be open to all, as before.
        std::vector<std::string> shown;
        for (const folder_prepared& each : prepared) {
            if (each.not_checked.empty() && !each.folder.empty()) {
                shown.push_back(each.folder);
            }
        }
        show_to_nobody(shown, fatal);
        if (!fatal.empty()) {
            fatal = "showing the folders to uid 65534: " + fatal;
            return prepared;
        }
        for (folder_prepared& each : prepared) {
            if (each.not_checked.empty()) {
                each.not_checked = reachable_as_nobody(each.under);
            }
        }
    }
    // Each folder alone: the others' folders covered in its sandboxes where they would show (in
    // its own, in the system's), but where they are its own.
    for (folder_prepared& each : prepared) {
        sandbox& box = *each.under.starts.sandboxed;
        for (const folder_prepared& other : prepared) {
            for (const std::string& folder : other.under.starts.sandboxed->folders) {
                if (&other != &each &&
                    std::find(box.folders.begin(), box.folders.end(), folder) ==
                        box.folders.end() &&
                    shown_in_sandbox(box, folder)) {
                    box.covered.push_back(folder);
                }
            }
        }
    }
    for (folder_prepared& each : prepared) {
        if (each.not_checked.empty()) {
            each.not_checked = why_cases_cannot_run(each.under.starts);
        }
    }
    return prepared;
}
