/*
 * Copies the first readable first-process executable into a sealed memory file and hands its
 * descriptor to the caller, which common_policy keeps in the sandbox settings shared by the
 * folders.
 */
#include "check/containment/first_process_image.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/containment/descriptor.hpp"

int first_process_image(const std::filesystem::path& programs, std::string& why)
{
    std::string path;
    // The installed place comes first, so it wins where both hold a readable file.
    for (const auto& candidate : {programs / "../libexec/udp-pairs/udp-pairs-first-process",
                                  programs / "udp-pairs-first-process"}) {
        if (access(candidate.c_str(), R_OK) == 0) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        why = "udp-pairs-first-process, which starts each program in its sandbox, is neither in " +
              (programs / "../libexec/udp-pairs").lexically_normal().string() + " nor beside " +
              programs.string() + ": reinstall udp-pairs";
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    // Without MFD_ALLOW_SEALING, adding seals below would fail with EPERM.
    descriptor fd(memfd_create("udp-pairs-first-process", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The bytes go in before the seals, as F_SEAL_WRITE refuses later writes. A short write counts
    // as failure, and so does an empty image, which is also what a file that would not open gives.
    if (!fd.is_open() || image.empty() ||
        write(fd.get(), image.data(), image.size()) != static_cast<ssize_t>(image.size()) ||
        fchmod(fd.get(), 0555) != 0 ||
        fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0) {
        why = "a copy in memory of " + path + ": " + std::strerror(errno);
        return -1;
    }
    return fd.release(); // held for the whole run, by every sandbox's start
}
