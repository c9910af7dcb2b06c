# What the three cross toolchain files share: Debian's cross compilers for `cross_triplet`, the
# target's libraries under /usr/<triplet>, and qemu-user to run the tests and the programs they
# start, which needs no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${cross_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user-static names it qemu-ARCH-static; from Debian 14 that package is only a transition to
# qemu-user, whose emulator is plain qemu-ARCH. Either runs the tests alike.
find_program(UDP_PAIRS_QEMU NAMES qemu-${qemu_machine}-static qemu-${qemu_machine} NO_CACHE)
if(NOT UDP_PAIRS_QEMU)
  message(FATAL_ERROR "neither qemu-${qemu_machine}-static nor qemu-${qemu_machine} is on PATH: "
                      "install qemu-user-static (Debian 12, 13) or qemu-user (from Debian 14)")
endif()
# -L: the target's loader and libraries, where the cross packages put them.
set(CMAKE_CROSSCOMPILING_EMULATOR "${UDP_PAIRS_QEMU}" -L /usr/${cross_triplet})
