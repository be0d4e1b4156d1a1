# A 64-bit ARM (arm64) build with Debian's cross compiler (aarch64-linux-gnu-g++).
# Programs run under qemu-user with the cross compiler's C library; the
# tests run what they execute through the same emulator.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
