// What the fuzzers check for one input. Each check returns an empty string
// when the input passes and a description of the fault otherwise, so the
// fuzzers can abort on it and the test suite can replay saved inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Loads the bytes as an image file. The loader must accept exactly the
// inputs whose header is valid, whose count is within the cap and whose
// records are all present, and keep every field as the file has it. When it
// loads, the image must come with its label flags, exactly the targets
// inside it; both listings run into memory, and their line counts must
// agree with the count and the label flags.
[[nodiscard]] std::string check_load(const std::uint8_t* data, std::size_t size);

// For bytes that load: the native listing, built back into an image by the
// test image builder, loads as the same image and lists as the same text.
[[nodiscard]] std::string check_round_trip(const std::uint8_t* data, std::size_t size);
