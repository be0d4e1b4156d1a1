// An Image written back out as the bytes of an image file.
#pragma once

#include "image.hpp"
#include "text_out.hpp"

namespace orvdis {

// The header, version 1, then every record, with every reserved byte 0,
// handed to a sink in blocks: loading the bytes gives the same image.
// Returns 0, the error number of the first block the sink refused, or
// ENOMEM when the block could not be had, before the sink saw anything.
[[nodiscard]] int write_image_file(Sink sink, const Image& image);

}  // namespace orvdis
