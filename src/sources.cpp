// The who-names-whom index, by a counting sort of the sources on their
// targets: two passes over the image and one over the offsets, and no
// memory beyond the two arrays.
#include "sources.hpp"

#include <limits>
#include <utility>

#include "opcodes.hpp"

namespace orvdis {

static_assert(max_count < std::numeric_limits<std::uint32_t>::max(), "indices and offsets fit 32 bits");

bool index_sources(const Image& image, SourceIndex& index) noexcept {
    const std::size_t count = image.count;
    // The first pass counts, so that the block is taken at its size.
    std::size_t listed = 0;
    for (std::size_t j = 0; j < count; ++j) {
        listed += names_label(image.opcode[j], image.operands[j][0], count) ? 1 : 0;
    }
    SourceIndex made;
    if (!take_pages(made.memory, (count + 1 + listed) * sizeof(std::uint32_t))) {
        return false;
    }
    // Fresh pages are zero: every count starts at 0.
    made.offsets = reinterpret_cast<std::uint32_t*>(made.memory.data());
    made.list = made.offsets + count + 1;
    made.count = count;
    made.listed = listed;
    std::uint32_t* const offsets = made.offsets;
    for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t target = image.operands[j][0];
        if (names_label(image.opcode[j], target, count)) {
            ++offsets[static_cast<std::size_t>(target) + 1];
        }
    }
    for (std::size_t t = 1; t <= count; ++t) {
        offsets[t] += offsets[t - 1];
    }
    // offsets[t] is where t's sources start, and serves as the cursor
    // that places them in ascending order; each then ends where t + 1's
    // start, and one step to the right puts every start back.
    for (std::size_t j = 0; j < count; ++j) {
        const std::int64_t target = image.operands[j][0];
        if (names_label(image.opcode[j], target, count)) {
            made.list[offsets[static_cast<std::size_t>(target)]++] = static_cast<std::uint32_t>(j);
        }
    }
    for (std::size_t t = count; t > 0; --t) {
        offsets[t] = offsets[t - 1];
    }
    offsets[0] = 0;
    index = std::move(made);
    return true;
}

}  // namespace orvdis
