// A new folder of one's own for a run's files, under TMPDIR (else /tmp), as mkdtemp makes it.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

// "" when none can be made.
inline std::string make_scratch_folder(const char* name)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    return mkdtemp(path.data()) != nullptr ? std::string(path.data()) : std::string();
}
