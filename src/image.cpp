#include "image.hpp"

#include <sys/mman.h>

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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// On the machines this was measured on, the first touch of a 4 KB page
// costs some 4 us even when the mapping put it in place at once, and some
// 12 us when it did not; a huge page costs one fault of about 150 us for
// 2 MB, zeroing included. So memory from a few hundred kilobytes up comes
// in whole huge pages, and smaller memory is mapped with its pages
// present. Both come zeroed.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;
constexpr std::size_t huge_from = std::size_t{256} << 10;

// Assembled byte by byte so that neither the host's byte order nor the
// alignment of the buffer matters; compilers fold this into one load.
std::uint64_t read_u64_le(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

[[nodiscard]] int reject(const char* message) {
    std::fputs(message, stderr);
    return status_rejected;
}

[[nodiscard]] bool header_is_valid(const unsigned char* header) {
    return std::memcmp(header, "ORV1", 4) == 0 && header[4] == 1;
}

void* map_pages(std::size_t length, int flags) {
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    if (pages == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return pages;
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
Pages take_huge_pages(std::size_t size) {
    const std::size_t span = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    void* const exact = map_pages(span, 0);
    const std::size_t front = reinterpret_cast<std::uintptr_t>(exact) % huge_page_size;
    if (front == 0) {
        advise_huge_pages(exact, span);
        return {exact, ArrayDelete{span}};
    }
    char* const below = static_cast<char*>(exact) - front;
    munmap(below + span, front);
    void* const added = mmap(below, front, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (added == below) {
        advise_huge_pages(below, span);
        return {below, ArrayDelete{span}};
    }
    // Those pages are taken (or could not be had): give back the rest of
    // the run and what was mapped for the front, if anything; munmap
    // refuses MAP_FAILED harmlessly.
    munmap(exact, span - front);
    munmap(added, front);
    // One huge page more, trimmed to the aligned run inside it. A mapping
    // that happens to be aligned has a head of 0, which munmap refuses
    // harmlessly too; the tail is then the whole huge page more.
    char* const mapped = static_cast<char*>(map_pages(span + huge_page_size, 0));
    const std::size_t head =
        (huge_page_size - reinterpret_cast<std::uintptr_t>(mapped) % huge_page_size) % huge_page_size;
    char* const start = mapped + head;
    munmap(mapped, head);
    munmap(start + span, huge_page_size - head);
    advise_huge_pages(start, span);
    return {start, ArrayDelete{span}};
}

#ifdef ORVDIS_ADDRESS_SANITIZER
// Where the next array starts when one ends at `end`: past a poisoned gap
// under AddressSanitizer, which poisons whole 8-byte granules from an
// aligned start; right there otherwise.
constexpr std::size_t array_gap = 64;
std::size_t after_gap(std::size_t end) {
    return (end + 7) / 8 * 8 + array_gap;
}
void poison_gap(void* gap, std::size_t size) {
    ASAN_POISON_MEMORY_REGION(gap, size);
}
#else
std::size_t after_gap(std::size_t end) {
    return end;
}
void poison_gap(void* /*gap*/, std::size_t /*size*/) {}
#endif

// The three arrays and the block that records are read into share one
// mapping: operands first for their alignment, then the opcode and
// exponent bytes, then the block. An empty image still gets one entry
// each and no block. Taking the block here too puts every "oom" before the
// first record is read, and spares it a mapping of its own; it stays with
// the image, a few hundred kilobytes at most. Under AddressSanitizer a
// poisoned gap follows each array, as the end of the mapping follows the
// block (take_pages), so a step past any of them is reported.
[[nodiscard]] int allocate(Image& image, std::size_t count, unsigned char*& block) {
    const std::size_t entries = count == 0 ? 1 : count;
    const std::size_t opcode_at = after_gap(entries * sizeof(Operands));
    const std::size_t exponent_at = after_gap(opcode_at + entries);
    const std::size_t arrays_size = (after_gap(exponent_at + entries) + 63) / 64 * 64;
    const std::size_t block_size = count == 0 ? 0 : std::min(entries, batch_records) * record_size;
    try {
        const Pages pages = take_pages(arrays_size + block_size);
        std::uint8_t* const start = static_cast<std::uint8_t*>(pages.start);
        image.operands = OperandArray(static_cast<Operands*>(pages.start), pages.owner);
        image.opcode = ByteArray(start + opcode_at, ArrayDelete{});
        image.exponent = ByteArray(start + exponent_at, ArrayDelete{});
        block = start + arrays_size;
        poison_gap(start + entries * sizeof(Operands), opcode_at - entries * sizeof(Operands));
        poison_gap(start + opcode_at + entries, exponent_at - opcode_at - entries);
        poison_gap(start + exponent_at + entries, arrays_size - exponent_at - entries);
        // Coverage: the catch's test of the type has a branch for any other
        // exception, and none other is thrown.
    } catch (const std::bad_alloc&) {  // GCOVR_EXCL_BR_LINE
        std::fputs("oom\n", stderr);
        return status_fault;
    }
    image.count = count;
    return status_ok;
}

// Stores `records` whole records from the block as instructions j onwards.
void store_records(Image& image, std::size_t j, const unsigned char* block, std::size_t records) {
    std::uint8_t* const opcode = image.opcode.get() + j;
    std::uint8_t* const exponent = image.exponent.get() + j;
    Operands* const operands = image.operands.get() + j;
    for (std::size_t i = 0; i < records; ++i) {
        const unsigned char* const record = block + i * record_size;
        opcode[i] = record[0];
        exponent[i] = record[1];
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            operands[i][slot] = static_cast<std::int64_t>(read_u64_le(record + 8 + 8 * slot));
        }
    }
}

Pages take_mapping(std::size_t size) {
    if (size >= huge_from) {
        return take_huge_pages(size);
    }
    return {map_pages(size, MAP_POPULATE), ArrayDelete{size}};
}

}  // namespace

#ifdef ORVDIS_ADDRESS_SANITIZER
// Mapped memory has no redzones, so under AddressSanitizer a page more is
// taken and poisoned: a step one past the end of any array is reported
// rather than landing in whatever mapping lies next.
constexpr std::size_t guard_size = 4096;

Pages take_pages(std::size_t size) {
    const Pages pages = take_mapping(size + guard_size);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(pages.start) + size, guard_size);
    return pages;
}

void ArrayDelete::give_back_pages(void* pages, std::size_t length) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(pages, length);
    munmap(pages, length);
}
#else
Pages take_pages(std::size_t size) {
    return take_mapping(size);
}

void ArrayDelete::give_back_pages(void* pages, std::size_t length) noexcept {
    munmap(pages, length);
}
#endif

int read_image(std::FILE* in, Image& image) {
    unsigned char header[header_size];
    if (std::fread(header, 1, header_size, in) != header_size || !header_is_valid(header)) {
        return reject("invalid ORV1 bytecode\n");
    }
    // The cap is checked before anything is allocated for the count.
    const std::uint64_t claimed = read_u64_le(header + 8);
    if (claimed > max_count) {
        return reject("count too large\n");
    }
    const auto count = static_cast<std::size_t>(claimed);
    Image loaded;
    unsigned char* block = nullptr;
    if (const int status = allocate(loaded, count, block)) {
        return status;
    }
    // fread delivers fewer bytes than asked only at end of file or on a
    // read error, however the bytes trickle in, so a short batch ends the
    // image: its whole records are the last ones there are. One thread
    // owns the stream, so the unlocked read is safe.
    for (std::size_t j = 0; j < count;) {
        const std::size_t records = std::min(count - j, batch_records);
        const std::size_t got = fread_unlocked(block, 1, records * record_size, in);
        if (got != records * record_size) {
            std::fprintf(stderr, "truncated at %zu\n", j + got / record_size);
            return status_rejected;
        }
        store_records(loaded, j, block, records);
        j += records;
    }
    image = std::move(loaded);
    return status_ok;
}

int load_image(const char* path, Image& image) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::perror(path);
        return status_fault;
    }
    const int status = read_image(in, image);
    std::fclose(in);
    return status;
}
