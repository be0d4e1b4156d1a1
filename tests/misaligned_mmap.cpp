// Test-only, preloaded into the tool: every anonymous mapping of a huge
// page or more starts a page past a huge-page boundary,
// as kernels before 6.7 may place them, so that the loader's unaligned
// path runs. Each shifted mapping adds a line to the file that
// ORVDIS_SHIFT_LOG names, if any. With ORVDIS_REFUSE_HINTS set, a mapping
// asked for at an address (not a fixed one) is placed elsewhere, as when
// something already lies there.
#undef _FILE_OFFSET_BITS  // both mmap and mmap64 are defined here
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

void note_shift() {
    const char* const log = std::getenv("ORVDIS_SHIFT_LOG");
    if (log == nullptr) {
        return;
    }
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
        static_cast<void>(write(fd, "shifted\n", 8));
        close(fd);
    }
}

template <typename Offset>
void* misaligned(void* (*real)(void*, std::size_t, int, int, int, Offset), void* addr, std::size_t length,
                 int prot, int flags, int fd, Offset offset) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    if (addr != nullptr && (flags & MAP_FIXED) == 0 && std::getenv("ORVDIS_REFUSE_HINTS") != nullptr) {
        void* const elsewhere = real(nullptr, length + page, prot, flags, fd, offset);
        if (elsewhere == MAP_FAILED || elsewhere != addr) {
            return elsewhere;
        }
        munmap(elsewhere, length + page);
        return MAP_FAILED;
    }
    if (addr != nullptr || (flags & MAP_ANONYMOUS) == 0 || length < huge_page_size) {
        return real(addr, length, prot, flags, fd, offset);
    }
    // A page more, so that the run can start off the boundary either way.
    char* const mapped = static_cast<char*>(real(addr, length + page, prot, flags, fd, offset));
    if (mapped == MAP_FAILED) {
        return MAP_FAILED;
    }
    note_shift();
    if (reinterpret_cast<std::uintptr_t>(mapped) % huge_page_size == 0) {
        munmap(mapped, page);
        return mapped + page;
    }
    munmap(mapped + length, page);
    return mapped;
}

}  // namespace

// The C library names the parameters of its declarations for itself alone.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void* mmap(void* addr, std::size_t length, int prot, int flags, int fd, off_t offset) {
    using Mmap = void* (*)(void*, std::size_t, int, int, int, off_t);
    static const auto real = reinterpret_cast<Mmap>(dlsym(RTLD_NEXT, "mmap"));
    return misaligned(real, addr, length, prot, flags, fd, offset);
}

// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" void* mmap64(void* addr, std::size_t length, int prot, int flags, int fd, off64_t offset) {
    using Mmap64 = void* (*)(void*, std::size_t, int, int, int, off64_t);
    static const auto real = reinterpret_cast<Mmap64>(dlsym(RTLD_NEXT, "mmap64"));
    return misaligned(real, addr, length, prot, flags, fd, offset);
}
