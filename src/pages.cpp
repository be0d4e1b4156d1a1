// Fresh memory from the kernel, in the pages that make its first touch
// cheapest, with sanitizer builds told where each piece of it ends.
#include "pages.hpp"

#include <sys/mman.h>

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

// On the machines this was measured on, the first touch of a 4 KB page
// costs some 4 us even when the mapping put it in place at once, and some
// 12 us when it did not; a huge page costs one fault of about 150 us for
// 2 MB, zeroing included. So memory from a few hundred kilobytes up comes
// in whole huge pages, and smaller memory is mapped with its pages
// present. Both come zeroed.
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

// Advice only: without it the memory is the same, just slower.
void advise_huge_pages(void* start, std::size_t length) {
#ifdef MADV_HUGEPAGE
    static_cast<void>(madvise(start, length, MADV_HUGEPAGE));
#else
    static_cast<void>(start);
    static_cast<void>(length);
#endif
}

// Memory in whole huge pages, aligned to them. The mapping is asked for
// in whole huge pages, which kernels since 6.7 place on a huge-page
// boundary by themselves. Older kernels place it anywhere: then the run is
// moved down to the boundary below its start, where fresh mappings leave
// room, giving back its tail before taking the pages in front, so that
// the address space never holds more than the span and under a limit the
// label flags meet "oom" where they should. Only when those pages are
// taken is one huge page more mapped and trimmed to the aligned run, which
// briefly holds span + 2 MB.
Mapping take_huge_pages(std::size_t size) {
    const std::size_t span = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    unsigned char* const exact = map_pages(span, 0);
    const std::size_t front = reinterpret_cast<std::uintptr_t>(exact) % huge_page_size;
    if (front == 0) {
        advise_huge_pages(exact, span);
        return {exact, span};
    }
    unsigned char* const below = exact - front;
    munmap(below + span, front);
    void* const added = mmap(below, front, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (added == below) {
        advise_huge_pages(below, span);
        return {below, span};
    }
    // Those pages are taken (or could not be had): give back the rest of
    // the run and what was mapped for the front, if anything; munmap
    // refuses MAP_FAILED harmlessly.
    munmap(exact, span - front);
    munmap(added, front);
    // One huge page more, trimmed to the aligned run inside it. A mapping
    // that happens to be aligned has a head of 0, which munmap refuses
    // harmlessly too; the tail is then the whole huge page more.
    unsigned char* const mapped = map_pages(span + huge_page_size, 0);
    const std::size_t head =
        (huge_page_size - reinterpret_cast<std::uintptr_t>(mapped) % huge_page_size) % huge_page_size;
    unsigned char* const start = mapped + head;
    munmap(mapped, head);
    munmap(start + span, huge_page_size - head);
    advise_huge_pages(start, span);
    return {start, span};
}

Mapping take_mapping(std::size_t size) {
    if (size >= huge_from) {
        return take_huge_pages(size);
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
