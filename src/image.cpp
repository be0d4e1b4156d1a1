#include "image.hpp"

#include <cstring>
#include <new>

namespace {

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
        image.operands.reset(new Operands[entries]);
    } catch (const std::bad_alloc&) {
        std::fputs("oom\n", stderr);
        return status_fault;
    }
    image.count = count;
    return status_ok;
}

}  // namespace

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
    for (std::size_t j = 0; j < count; ++j) {
        if (std::fread(record, 1, record_size, in) != record_size) {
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
