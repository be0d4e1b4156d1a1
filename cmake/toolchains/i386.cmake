# A 32-bit x86 (i386) build with Debian's cross compiler (i686-linux-gnu-g++).
# The programs are linked to load the cross compiler's own C library, so no
# i386 packages are needed, and run natively where the kernel runs 32-bit
# programs; a kernel built without that (no IA32 emulation) gets them run
# under qemu-user, as the other cross builds are.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(cross_triplet i686-linux-gnu)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=/usr/i686-linux-gnu/lib/ld-linux.so.2 -Wl,-rpath,/usr/i686-linux-gnu/lib")
execute_process(COMMAND /usr/i686-linux-gnu/lib/ld-linux.so.2 --version
  RESULT_VARIABLE i386_runs OUTPUT_QUIET ERROR_QUIET)
if(NOT i386_runs EQUAL 0)
  set(cross_qemu qemu-i386)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/../debian-cross.cmake)
