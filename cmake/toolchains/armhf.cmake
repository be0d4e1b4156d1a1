# A 32-bit ARM hard-float (armhf) build with Debian's cross compiler (arm-linux-gnueabihf-g++).
# Programs run under qemu-user with the cross compiler's C library; the
# tests run what they execute through the same emulator.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(cross_triplet arm-linux-gnueabihf)
set(cross_qemu qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
