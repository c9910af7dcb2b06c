/*
 * Builds the argument and environment strings of a start, then lends them to exec as pointer
 * arrays. The strings stay owned by program_command, so it must outlive the arrays made from it.
 */
#include "check/harness/program_command.hpp"

#include <algorithm>
#include <cstdlib>
#include <string_view>

program_command::program_command(const start_policy& policy, const std::string& path,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& added)
{
    const auto& folders = policy.built_folders;
    // The added slash keeps /a/build from matching /a/build2/prog. The comparison is textual: path
    // has to be spelled as the folders are.
    if (std::any_of(folders.begin(), folders.end(),
                    [&](const std::string& folder) { return path.starts_with(folder + "/"); })) {
        words = policy.emulator;
    }
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    if (policy.environment) {
        variables = *policy.environment;
    } else {
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // Left out here because the merged entry below replaces it; two entries of one name
            // would be ambiguous.
            if (std::string_view(*variable).starts_with("ASAN_OPTIONS=")) {
                continue;
            }
            variables.emplace_back(*variable);
        }
        // A sanitizer's runtime wants to come first among the libraries, and a program may be
        // started with one preloaded that only forwards to it.
        const char* asan = std::getenv("ASAN_OPTIONS");
        // An inherited a=1 becomes ASAN_OPTIONS=a=1:verify_asan_link_order=0, so the caller's
        // options stay in force.
        variables.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                            ":verify_asan_link_order=0");
    }
    variables.insert(variables.end(), added.begin(), added.end());
}

std::vector<char*> exec_list(std::vector<std::string>& strings)
{
    std::vector<char*> list;
    list.reserve(strings.size() + 1);
    for (auto& each : strings) {
        list.push_back(each.data());
    }
    list.push_back(nullptr);
    return list;
}
