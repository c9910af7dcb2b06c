/*
 * Builds a small seccomp program for the architecture of the build and installs it with prctl, so
 * that sched_setaffinity fails with EPERM. The call numbers are picked at compile time, and the
 * filter first compares the architecture, since one number means different calls on different
 * ones. Every other call, and any architecture it has no number for, is allowed.
 */
#include "check/containment/affinity_filter.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

// The machine's own architecture and call number; and those of the 32-bit calls it also takes,
// where they exist (0: none).
struct calls {
    std::uint32_t arch;
    std::uint32_t number;
    std::uint32_t compat_arch;
    std::uint32_t compat_number;
    std::uint32_t x32_number; // x32's calls come with the x86-64 architecture, their bit set
};

constexpr calls these_calls()
{
#if defined(__x86_64__)
    return {AUDIT_ARCH_X86_64, __NR_sched_setaffinity, AUDIT_ARCH_I386, 241, 0x40000000U | 203U};
#elif defined(__aarch64__)
    return {AUDIT_ARCH_AARCH64, __NR_sched_setaffinity, AUDIT_ARCH_ARM, 241, 0};
#elif defined(__arm__)
    return {AUDIT_ARCH_ARM, __NR_sched_setaffinity, 0, 0, 0};
#elif defined(__s390x__)
    return {AUDIT_ARCH_S390X, __NR_sched_setaffinity, AUDIT_ARCH_S390, 239, 0};
#elif defined(__i386__)
    return {AUDIT_ARCH_I386, __NR_sched_setaffinity, 0, 0, 0};
#elif defined(__riscv) && __riscv_xlen == 64
    return {AUDIT_ARCH_RISCV64, __NR_sched_setaffinity, 0, 0, 0};
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return {AUDIT_ARCH_PPC64LE, __NR_sched_setaffinity, 0, 0, 0};
#else
    return {0, 0, 0, 0, 0}; // one it does not know: no filter
#endif
}

sock_filter statement(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }

// Both jumps count the instructions to skip after this one, 0 being the next. In the program
// below, the test at index 1 with if_false 4 lands on index 6, the compat check; adding or
// removing an entry means recounting every jump across it.
sock_filter jump_if(std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false)
{
    return {BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, k};
}

} // namespace

bool refuse_affinity_changes()
{
    constexpr calls these = these_calls();
    if (these.arch == 0) {
        // Counts as success, so the first process still starts the program, unfiltered.
        return true;
    }
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
    const std::uint32_t arch_at = offsetof(seccomp_data, arch);
    // Where x32_number is 0, the native number, already ruled out, is tested again: a plain 0
    // would refuse call number 0.
    const std::uint32_t number_at = offsetof(seccomp_data, nr);
    // Each architecture's numbers, then: refused, allowed.
    const std::vector<sock_filter> program = {
        statement(BPF_LD | BPF_W | BPF_ABS, arch_at),
        jump_if(these.arch, 0, 4),
        statement(BPF_LD | BPF_W | BPF_ABS, number_at),
        jump_if(these.number, 6, 0),
        jump_if(these.x32_number == 0 ? these.number : these.x32_number, 5, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        jump_if(these.compat_arch == 0 ? these.arch : these.compat_arch, 0, 2),
        statement(BPF_LD | BPF_W | BPF_ABS, number_at),
        jump_if(these.compat_number == 0 ? these.number : these.compat_number, 1, 0),
        statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        statement(BPF_RET | BPF_K, refuse),
    };
    // Points into the vector, which must outlive the prctl call; the kernel takes its own copy
    // there.
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}
