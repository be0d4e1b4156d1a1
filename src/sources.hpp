// Who names whom: for every instruction, the instructions whose target it
// is, kept as two arrays in the way of a compressed sparse row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.hpp"
#include "pages.hpp"

namespace orvdis {

// The sources of instruction t are list[offsets[t]] up to
// list[offsets[t + 1]], ascending; offsets[count] is the list's length.
// The cap keeps every index and offset within 32 bits.
struct SourceIndex {
    Pages memory;  // holds both arrays, offsets first
    std::uint32_t* offsets = nullptr;
    std::uint32_t* list = nullptr;
    std::size_t count = 0;   // instructions: the offsets are one more
    std::size_t listed = 0;  // targets inside the image
};

// Builds the index of a loaded image. Returns false, with `index` as it
// was, when the memory cannot be had.
[[nodiscard]] bool index_sources(const Image& image, SourceIndex& index) noexcept;

}  // namespace orvdis
