// The two text listings of an Image, and the label pass that finds jump
// and call targets.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "image.hpp"
#include "opcodes.hpp"
#include "text_out.hpp"

// Flags every instruction that a target-naming opcode names with an
// in-range operand 0. An image whose flags were set as its records were
// stored lends them: `labels` then reads the image's words and must not
// outlive it. Otherwise the flags are taken and set here; when they
// cannot be had returns status_fault, which the caller reports as "oom".
[[nodiscard]] int mark_labels(const Image& image, Labels& labels);

// The listings, handed to a sink in blocks. Each returns 0, the error
// number of the first block the sink refused, or ENOMEM when the
// listing's block could not be had, before the sink saw anything; the
// caller decides how to report it.
[[nodiscard]] int write_disassembly(Sink sink, std::string_view path, const Image& image,
                                    const Labels& labels);
[[nodiscard]] int write_native(Sink sink, const Image& image);

// The same, written to a stream.
[[nodiscard]] int write_disassembly(std::FILE* out, std::string_view path, const Image& image,
                                    const Labels& labels);
[[nodiscard]] int write_native(std::FILE* out, const Image& image);

// Instruction j's line of the disassembly, without its label line and its
// newline, into `line`. Returns its length.
[[nodiscard]] std::size_t write_line(const Image& image, std::size_t j, char (&line)[TextOut::line_room]);
