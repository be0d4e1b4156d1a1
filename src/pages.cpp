// Fresh memory, in the pages that make its first touch cheapest, with
// sanitizer builds told where each piece of it ends.
#include "pages.hpp"

#include <cstdint>
#include <cstdlib>

#ifndef ORVDIS_MAPPED_MEMORY
#if defined(__EMSCRIPTEN__) || defined(__wasi__)
#define ORVDIS_MAPPED_MEMORY 0
#else
#define ORVDIS_MAPPED_MEMORY 1
#endif
#endif

#if ORVDIS_MAPPED_MEMORY
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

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

namespace orvdis {
namespace {

#ifdef ORVDIS_ADDRESS_SANITIZER
// Mapped memory has no redzones, so under AddressSanitizer a page more is
// taken and poisoned.
constexpr std::size_t guard_size = 4096;
#else
constexpr std::size_t guard_size = 0;
#endif

struct Block {
    unsigned char* start;
    std::size_t length;
    bool huge = false;  // begins with huge pages
};

#if ORVDIS_MAPPED_MEMORY

constexpr std::size_t huge_page_size = std::size_t{2} << 20;

// Null when the kernel has no memory to give.
unsigned char* map_pages(std::size_t length, int flags) noexcept {
    void* const pages =
        mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return pages == MAP_FAILED ? nullptr : static_cast<unsigned char*>(pages);
}

std::size_t past_boundary(const unsigned char* at) noexcept {
    return reinterpret_cast<std::uintptr_t>(at) % huge_page_size;
}

// `length` bytes (whole small pages) starting on a huge-page boundary, so
// that each whole huge page in them can be one.
//
// Kernels since 6.7 put a large mapping on a boundary themselves, so one
// mmap is all it takes. Older ones may put it `front` bytes above a
// boundary. Then the run is slid down onto that boundary: its last `front`
// bytes are given back and the `front` bytes below it mapped, which fresh
// mappings usually leave free. This never holds more address space than
// the run itself, so under a limit on it "oom" comes where it would come
// otherwise (with the label flags, say).
//
// When the bytes below are taken, the run is given back whole, and one
// huge page more is mapped, to be trimmed to the boundary inside it and
// the run after it. Only this last way holds more, 2 MB, and briefly.
Block take_aligned(std::size_t length) noexcept {
    unsigned char* const run = map_pages(length, 0);
    if (run == nullptr) {
        return {nullptr, 0};
    }
    const std::size_t front = past_boundary(run);
    if (front == 0) {
        return {run, length};
    }
    unsigned char* const boundary = run - front;
    munmap(boundary + length, front);
    void* const below = mmap(boundary, front, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (below == boundary) {
        return {boundary, length};
    }
    // The kernel put the bytes below elsewhere, or had none: give back
    // both pieces (munmap refuses MAP_FAILED harmlessly).
    munmap(run, length - front);
    munmap(below, front);
    unsigned char* const wider = map_pages(length + huge_page_size, 0);
    // Coverage: memory running out between the two tries is seen only under
    // a limit, in a process that then cannot write its counts.
    if (wider == nullptr) {   // GCOVR_EXCL_BR_LINE
        return {nullptr, 0};  // GCOVR_EXCL_LINE
    }
    const std::size_t head = (huge_page_size - past_boundary(wider)) % huge_page_size;
    // A head of 0 (already on a boundary) is refused harmlessly too; the
    // tail is then the whole huge page more.
    munmap(wider, head);
    munmap(wider + head + length, huge_page_size - head);
    return {wider + head, length};
}

// Returns false when the kernel refuses the advice, as one built without
// transparent huge pages does.
bool advise_huge_pages(unsigned char* start, std::size_t length) noexcept {
#ifdef MADV_HUGEPAGE
    return madvise(start, length, MADV_HUGEPAGE) == 0;
#else
    static_cast<void>(start);
    static_cast<void>(length);
    return false;
#endif
}

// Puts the small pages of a tail in place now, as MAP_POPULATE does for a
// whole mapping; a kernel without the advice faults them in on first touch.
void populate(unsigned char* start, std::size_t length) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (length != 0) {
        static_cast<void>(madvise(start, length, MADV_POPULATE_WRITE));
    }
#else
    static_cast<void>(start);
    static_cast<void>(length);
#endif
}

// Whether the kernel gave this memory huge pages, found by touching it:
// the first touch of a huge page faults in all 2 MB of it, so a touch one
// page on takes no fault of its own. Where huge pages are off (set to
// "never", or refused to the process with prctl(PR_SET_THP_DISABLE)) the
// second touch takes its own fault. Counting needs no /sys, which need not
// be there. When the count cannot be had the answer is yes.
bool came_in_huge_pages(unsigned char* start) noexcept {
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
    volatile unsigned char* const touched = start;
    touched[0] = 0;
    touched[static_cast<std::size_t>(getpagesize())] = 0;
    static_cast<void>(getrusage(whose, &after));
    return after.ru_minflt - before.ru_minflt < 2;
}

// A block held briefly takes a huge page it only part fills from this
// size up: on virtual machines each newly mapped small page costs some
// 5 us at its first write, and one huge page, zeroed whole, about as much
// as 30 to 60 of them (doc/performance.md has the figures).
constexpr std::size_t brief_huge_from = std::size_t{64} << 10;

// How a try at huge pages ended.
enum class HugeTry : std::uint8_t { taken, not_given, no_memory };

// `length` bytes (whole small pages) from a huge-page boundary, the first
// `whole` of them (a multiple of 2 MB) advised as huge pages and found
// given, the rest populated; where they are not given, nothing, with the
// memory given back.
HugeTry take_huge(std::size_t length, std::size_t whole, Block& block) noexcept {
    const Block aligned = take_aligned(length);
    if (aligned.start == nullptr) {
        return HugeTry::no_memory;
    }
    if (advise_huge_pages(aligned.start, whole) && came_in_huge_pages(aligned.start)) {
        populate(aligned.start + whole, length - whole);
        block = {aligned.start, aligned.length, true};
        return HugeTry::taken;
    }
    munmap(aligned.start, aligned.length);
    return HugeTry::not_given;
}

// The one place that decides how memory is taken. Where a block fills at
// least one huge page, those it fills are asked for as huge pages, each
// filled by one fault. The rest of it, less than one, stays on small
// pages, as does any smaller block and every block where huge pages are
// not given: a huge page only part filled would hold up to 2 MB that no
// one asked for. A block held briefly is the exception: from
// brief_huge_from up it is first asked for rounded up to whole huge
// pages, as its memory goes back soon; where that much cannot be had, it
// is taken as any other. Small pages are mapped present, which costs less
// than faulting them in one by one (doc/performance.md has the figures).
Block take_block(std::size_t size, Hold hold) noexcept {
    Block block{nullptr, 0};
    HugeTry tried = HugeTry::no_memory;
    if (hold == Hold::brief && size >= brief_huge_from) {
        const std::size_t rounded = round_up(size, huge_page_size);
        tried = take_huge(rounded, rounded, block);
    }
    if (tried == HugeTry::no_memory && size >= huge_page_size) {
        const std::size_t length = round_up(size, static_cast<std::size_t>(getpagesize()));
        tried = take_huge(length, length / huge_page_size * huge_page_size, block);
        if (tried == HugeTry::no_memory) {
            return block;
        }
    }
    return tried == HugeTry::taken ? block : Block{map_pages(size, MAP_POPULATE), size};
}

void give_back(const Block& block) noexcept {
    munmap(block.start, block.length);
}

#else

// Zeroed memory from the allocator, which gives large blocks back to the
// system itself.
Block take_block(std::size_t size, Hold /*hold*/) noexcept {
    return {static_cast<unsigned char*>(std::calloc(size, 1)), size};
}

void give_back(const Block& block) noexcept {
    std::free(block.start);
}

#endif

}  // namespace

bool take_pages(Pages& into, std::size_t size, Hold hold) noexcept {
    const Block block = take_block(size + guard_size, hold);
    if (block.start == nullptr) {
        return false;
    }
    Pages taken;
    taken.start_ = block.start;
    taken.length_ = block.length;
    taken.huge_ = block.huge;
    taken.poison(size, guard_size);
    into = std::move(taken);
    return true;
}

std::size_t Pages::past_guard(std::size_t size) noexcept {
    return size + guard_size;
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
        give_back({start_, length_});
    }
}
#else
std::size_t Pages::after_gap(std::size_t end) noexcept {
    return end;
}

void Pages::poison(std::size_t /*offset*/, std::size_t /*size*/) const noexcept {}

Pages::~Pages() {
    if (length_ != 0) {
        give_back({start_, length_});
    }
}
#endif

}  // namespace orvdis
