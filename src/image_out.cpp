// Writing an image file: the loader's layout, from the arrays, through the
// listings' block.
#include "image_out.hpp"

#include <cerrno>
#include <cstdint>
#include <string_view>

namespace orvdis {
namespace {

// The file's integers are little-endian whatever the host's order: each
// byte is put in place by its shift.
void put_u64_le(char* at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) {
        at[i] = static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
    }
}

static_assert(record_size <= TextOut::line_room && header_size <= TextOut::line_room,
              "a record fits the room of a started line");

}  // namespace

int write_image_file(Sink sink, const Image& image) {
    OutBlock block;
    const std::size_t size = block_size(header_size + std::uint64_t{image.count} * record_size);
    if (!take_out_block(block, size)) {
        return ENOMEM;
    }
    TextOut out(block.data(), size, sink);
    char header[header_size] = {'O', 'R', 'V', '1', 1};
    put_u64_le(header + 8, image.count);
    out.start_line();
    out.short_text({header, sizeof header});
    // Each record is made whole, the reserved bytes left 0, and copied in.
    char record[record_size] = {};
    for (std::size_t j = 0; j < image.count; ++j) {
        record[0] = static_cast<char>(image.opcode[j]);
        record[1] = static_cast<char>(image.exponent[j]);
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            put_u64_le(record + 8 + 8 * slot, static_cast<std::uint64_t>(image.operands[j][slot]));
        }
        out.start_line();
        out.short_text({record, sizeof record});
    }
    return out.finish();
}

}  // namespace orvdis
