// Test-only: the loader and the listings over stdio streams, as the tests,
// benchmarks and fuzzers drive them. The library itself reads paths and
// bytes and writes to sinks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

#include "image.hpp"
#include "listing.hpp"

namespace orvdis {

[[nodiscard]] inline Sink stream_sink(std::FILE* out) noexcept {
    return {write_to_stream, out};
}

// Reads an image from an open stream, when only the status matters.
[[nodiscard]] int read_image(std::FILE* in, Image& image) noexcept;

// The listings written to a stream.
[[nodiscard]] int write_disassembly(std::FILE* out, std::string_view path, const Image& image);
[[nodiscard]] int write_native(std::FILE* out, const Image& image);

}  // namespace orvdis
