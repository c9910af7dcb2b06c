# Cross build for Debian's arm64 (crossbuild-essential-arm64), tested under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(qemu_machine aarch64)
set(UDP_PAIRS_DEBIAN_ARCHITECTURE arm64)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
