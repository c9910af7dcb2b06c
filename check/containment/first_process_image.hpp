// The sandbox's first process (udp-pairs-first-process), as a descriptor to execute.
#pragma once

#include <filesystem>
#include <string>

// Read by this process into a sealed copy in memory, so that the user the programs run as need not
// reach the folder it is installed in: found in `programs/../libexec/udp-pairs` (an install) or in
// `programs` itself (a build), where `programs` is the folder of the checker's own programs.
// Returns the descriptor, or -1 with `why` set.
int first_process_image(const std::filesystem::path& programs, std::string& why);
