#include "image.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The operand array is some 40 MB at the cap, and first touches of it in
// 4 KB pages (ten thousand page faults) cost more than the rest of a run.
// From one huge page up it is taken in whole huge pages, aligned to them,
// and the kernel is asked to back it with them: a few dozen faults. The
// advice may be ignored; the memory is the same either way.
constexpr std::size_t huge_page_size = std::size_t{2} << 20;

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

// Takes the three arrays at once; an empty image still gets one entry each.
[[nodiscard]] int allocate(Image& image, std::uint64_t count) {
    const std::size_t entries = count == 0 ? 1 : static_cast<std::size_t>(count);
    try {
        image.opcode.reset(new std::uint8_t[entries]);
        image.exponent.reset(new std::uint8_t[entries]);
        image.operands = take_operands(entries);
    } catch (const std::bad_alloc&) {
        std::fputs("oom\n", stderr);
        return status_fault;
    }
    image.count = count;
    return status_ok;
}

}  // namespace

OperandArray take_operands(std::size_t entries) {
    const std::size_t size = entries * sizeof(Operands);
    if (size < huge_page_size) {
        return OperandArray(new Operands[entries]);
    }
    const std::size_t whole_pages = (size + huge_page_size - 1) / huge_page_size * huge_page_size;
    void* block = ::operator new[](whole_pages, std::align_val_t{huge_page_size});
#ifdef MADV_HUGEPAGE
    static_cast<void>(madvise(block, whole_pages, MADV_HUGEPAGE));
#endif
    return OperandArray(static_cast<Operands*>(block), OperandsDelete{huge_page_size});
}

void OperandsDelete::operator()(Operands* operands) const noexcept {
    if (alignment != 0) {
        ::operator delete[](operands, std::align_val_t{alignment});
    } else {
        delete[] operands;
    }
}

int read_image(std::FILE* in, Image& image) {
    unsigned char header[header_size];
    if (std::fread(header, 1, header_size, in) != header_size || !header_is_valid(header)) {
        return reject("invalid ORV1 bytecode\n");
    }
    // The cap is checked before anything is allocated for the count.
    const std::uint64_t count = read_u64_le(header + 8);
    if (count > max_count) {
        return reject("count too large\n");
    }
    Image loaded;
    if (const int status = allocate(loaded, count)) {
        return status;
    }
    unsigned char record[record_size];
    // One thread owns the stream, so the unlocked read is safe; it halves
    // the cost of a record through the buffer.
    for (std::size_t j = 0; j < count; ++j) {
        if (fread_unlocked(record, 1, record_size, in) != record_size) {
            std::fprintf(stderr, "truncated at %zu\n", j);
            return status_rejected;
        }
        loaded.opcode[j] = record[0];
        loaded.exponent[j] = record[1];
        Operands& slots = loaded.operands[j];
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            slots[slot] = static_cast<std::int64_t>(read_u64_le(record + 8 + 8 * slot));
        }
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
