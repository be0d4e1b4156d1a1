// Bench-only: the bytes of a generated image with a realistic mix of
// instructions, the same for a given count and seed on every machine.
//
// About 30 % push, with operands of every length (zero, small, 19 digits,
// negative, INT64_MIN, INT64_MAX) and varied exponents; about 10 % jump,
// jz, jnz and call, nine in ten with a target inside the image, so that
// many label lines appear; the rest spread over every other opcode, a few
// of them codes without a mnemonic.
#pragma once

#include <cstdint>
#include <string>

[[nodiscard]] std::string make_image_bytes(std::uint64_t count, std::uint64_t seed = 1);
