// The two text listings of an Image, and the label pass that finds jump
// and call targets.
#pragma once

#include <cstdio>
#include <string_view>

#include "image.hpp"
#include "opcodes.hpp"

// Flags every instruction that a target-naming opcode names with an
// in-range operand 0. An image whose flags were set as its records were
// stored lends them: `labels` then reads the image's words and must not
// outlive it. Otherwise the flags are taken and set here; on allocation
// failure writes "oom" and returns status_fault.
[[nodiscard]] int mark_labels(const Image& image, Labels& labels);

// The listings. Each returns 0, or the error number of the first write
// the stream refused; the caller decides how to report it.
[[nodiscard]] int write_disassembly(std::FILE* out, std::string_view path, const Image& image,
                                    const Labels& labels);
[[nodiscard]] int write_native(std::FILE* out, const Image& image);
