# Cross build for Debian's s390x (crossbuild-essential-s390x), tested under qemu-user.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
set(qemu_machine s390x)
set(UDP_PAIRS_DEBIAN_ARCHITECTURE s390x)
include("${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake")
