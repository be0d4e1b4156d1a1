# A big-endian 64-bit (s390x) build with Debian's cross compiler (s390x-linux-gnu-g++).
# Programs run under qemu-user with the cross compiler's C library; the
# tests run what they execute through the same emulator.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(cross_triplet s390x-linux-gnu)
set(cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
