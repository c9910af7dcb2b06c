# Cross build for Debian's armhf (crossbuild-essential-armhf), tested under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triplet arm-linux-gnueabihf)
set(qemu_machine arm)
set(UDP_PAIRS_DEBIAN_ARCHITECTURE armhf)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
