// The two text listings of an Image.
#pragma once

#include <cstddef>
#include <string_view>

#include "image.hpp"
#include "opcodes.hpp"
#include "text_out.hpp"

namespace orvdis {

// The listings, handed to a sink in blocks. Each returns 0, the error
// number of the first block the sink refused, or ENOMEM when the
// listing's block could not be had, before the sink saw anything; the
// caller decides how to report it.
// A sink that writes to a stream (a FILE*): 0, or the error number of a
// block the stream did not take (EIO when it does not say why).
int write_to_stream(void* stream, const char* bytes, std::size_t size) noexcept;

// The disassembly reads the image's label flags, which the load gave it.
[[nodiscard]] int write_disassembly(Sink sink, std::string_view path, const Image& image);
[[nodiscard]] int write_native(Sink sink, const Image& image);

// Instruction j's line of the disassembly, without its label line and its
// newline, into `line`. Returns its length.
[[nodiscard]] std::size_t write_line(const Image& image, std::size_t j,
                                     char (&line)[TextOut::line_room]) noexcept;

}  // namespace orvdis
