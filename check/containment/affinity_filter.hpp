// The CPUs a program under test may run on, kept as the checker's job count left them: a seccomp
// filter, installed by the first process before it starts the program, refuses sched_setaffinity
// (EPERM) for the machine's own system calls and for those of the 32-bit programs it can also run
// (i386 and x32 on x86-64, arm on arm64, s390 on s390x). Written for the machine the first process
// is built for: the architecture and the call's numbers are that build's. On an architecture it
// does not know (other than x86-64, i386, arm64, armhf, s390x, riscv64, ppc64el) there is none.
#pragma once

// Installs the filter in this process, for it and all it starts; false (errno set) where the
// kernel refused it. Needs no_new_privs (bubblewrap sets it) or CAP_SYS_ADMIN.
bool refuse_affinity_changes();
