// Fresh memory from the kernel, in the pages that make its first touch
// cheapest, with sanitizer builds told where each piece of it ends.
#include "pages.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVDIS_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVDIS_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef ORVDIS_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Memory from a few hundred kilobytes up is worth huge pages; below that
// the alignment would cost more than the faults it saves.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t huge_from = std::size_t{256} << 10;

#ifdef ORVDIS_ADDRESS_SANITIZER
// Mapped memory has no redzones, so under AddressSanitizer a page more is
// taken and poisoned.
constexpr std::size_t guard_size = 4096;
#else
constexpr std::size_t guard_size = 0;
#endif

struct Mapping {
    unsigned char* start;
    std::size_t length;
};

unsigned char* map_pages(std::size_t length, int flags) {
    void* const pages =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<unsigned char*>(pages);
}

// Returns false when the kernel refuses the advice, as one built without
// transparent huge pages does.
bool advise_huge_pages(const Mapping& mapping) {
#ifdef MADV_HUGEPAGE
    return madvise(mapping.start, mapping.length, MADV_HUGEPAGE) == 0;
#else
    static_cast<void>(mapping);
    return false;
#endif
}

std::size_t past_boundary(const unsigned char* at) {
    return reinterpret_cast<std::uintptr_t>(at) % huge_page_size;
}

// Memory in whole huge pages, starting on a huge-page boundary so that
// each of them can be one huge page.
//
// Kernels since 6.7 put a mapping of whole huge pages on a boundary
// themselves, so one mmap is all it takes. Older ones may put it `front`
// bytes above a boundary. Then the run is slid down onto that boundary:
// its last `front` bytes are given back and the `front` bytes below it
// mapped, which fresh mappings usually leave free. This never holds more
// address space than the run itself, so under a limit on it "oom" comes
// where it would come otherwise (with the label flags, say).
//
// When the bytes below are taken, the run is given back whole, and one
// huge page more is mapped, to be trimmed to the boundary inside it and
// the run after it. Only this last way holds more, 2 MB, and briefly.
Mapping take_huge_pages(std::size_t size) {
    const std::size_t span = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    unsigned char* const run = map_pages(span, 0);
    const std::size_t front = past_boundary(run);
    if (front == 0) {
        return {run, span};
    }
    unsigned char* const boundary = run - front;
    munmap(boundary + span, front);
    void* const below = mmap(boundary, front, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (below == boundary) {
        return {boundary, span};
    }
    // The kernel put the bytes below elsewhere, or had none: give back
    // both pieces (munmap refuses MAP_FAILED harmlessly).
    munmap(run, span - front);
    munmap(below, front);
    unsigned char* const wider = map_pages(span + huge_page_size, 0);
    const std::size_t head = (huge_page_size - past_boundary(wider)) % huge_page_size;
    // A head of 0 (already on a boundary) is refused harmlessly too; the
    // tail is then the whole huge page more.
    munmap(wider, head);
    munmap(wider + head + span, huge_page_size - head);
    return {wider + head, span};
}

// Whether the kernel gave this memory huge pages, found by touching it:
// the first touch of a huge page faults in all 2 MB of it, so a touch one
// page on takes no fault of its own. Where huge pages are off (set to
// "never", or refused to the process with prctl(PR_SET_THP_DISABLE)) the
// second touch takes its own fault. Counting costs less than asking: two
// getrusage calls against a prctl and a read of /sys, which need not be
// there. When the count cannot be had the answer is yes, as before.
bool came_in_huge_pages(const Mapping& mapping) {
    // The calling thread's faults alone where the kernel can tell them:
    // a program that lists images from several threads loads in each.
#ifdef RUSAGE_THREAD
    constexpr int whose = RUSAGE_THREAD;
#else
    constexpr int whose = RUSAGE_SELF;
#endif
    rusage before{};
    rusage after{};
    static_cast<void>(getrusage(whose, &before));
    volatile unsigned char* const start = mapping.start;
    start[0] = 0;
    start[static_cast<std::size_t>(getpagesize())] = 0;
    static_cast<void>(getrusage(whose, &after));
    return after.ru_minflt - before.ru_minflt < 2;
}

// The one place that decides how memory is taken. Large memory is asked
// for in huge pages: where they are given, a fault of some 150 us fills
// 2 MB, zeroing included. Where they are not, each 4 KB page costs a fault
// of its own, some 2 us or more, and mapping the pages present costs about
// a quarter less than faulting them in one by one (or than populating them
// batch by batch as they are stored); small memory is mapped so everywhere.
Mapping take_mapping(std::size_t size) {
    if (size >= huge_from) {
        const Mapping huge = take_huge_pages(size);
        if (advise_huge_pages(huge) && came_in_huge_pages(huge)) {
            return huge;
        }
        munmap(huge.start, huge.length);
    }
    return {map_pages(size, MAP_POPULATE), size};
}

}  // namespace

bool take(Pages& into, std::size_t size) {
    try {
        into = Pages(size);
        return true;
        // Coverage: the catch's test of the type has a branch for any other
        // exception, and none other is thrown.
    } catch (const std::bad_alloc&) {  // GCOVR_EXCL_BR_LINE
        return false;
    }
}

Pages::Pages(std::size_t size) {
    const Mapping mapping = take_mapping(size + guard_size);
    start_ = mapping.start;
    length_ = mapping.length;
    poison(size, guard_size);
}

#ifdef ORVDIS_ADDRESS_SANITIZER
// AddressSanitizer poisons whole 8-byte granules from an aligned start.
std::size_t Pages::after_gap(std::size_t end) noexcept {
    constexpr std::size_t gap = 64;
    return (end + 7) / 8 * 8 + gap;
}

void Pages::poison(std::size_t offset, std::size_t size) const noexcept {
    ASAN_POISON_MEMORY_REGION(start_ + offset, size);
}

Pages::~Pages() {
    if (length_ != 0) {
        ASAN_UNPOISON_MEMORY_REGION(start_, length_);
        munmap(start_, length_);
    }
}
#else
std::size_t Pages::after_gap(std::size_t end) noexcept {
    return end;
}

void Pages::poison(std::size_t /*offset*/, std::size_t /*size*/) const noexcept {}

Pages::~Pages() {
    if (length_ != 0) {
        munmap(start_, length_);
    }
}
#endif
