# What the three cross toolchain files share: Debian's cross compilers for `cross_triplet`, the
# target's libraries under /usr/<triplet>, and qemu-user (qemu-user-static) to run the tests and
# the programs they start, which needs no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's loader and libraries, where the cross packages put them.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-${qemu_machine}-static -L /usr/${cross_triplet})
