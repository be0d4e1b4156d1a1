// Bench-only: the bytes of a generated image, the same for a given mix,
// count and seed on every machine.
//
// The long-operand mix stresses number formatting: about 30 % push, with
// operands of every length (zero, small, 19 digits, negative, INT64_MIN,
// INT64_MAX) and varied exponents; about 10 % jump, jz, jnz and call, nine
// in ten with a target inside the image, so that many label lines appear;
// the rest spread over every other opcode, a few of them codes without a
// mnemonic, whose slots hold operands of every length too.
//
// The realistic mix is what compiled programs look like: most operands and
// targets short, some long. About 35 % push, four in five with an operand
// in 0..9,999 or a small negative one, one in twelve with 19 digits,
// INT64_MIN or INT64_MAX, and exponent 0 most of the time; about 12 %
// jump, jz and jnz, mostly to an instruction nearby, and call to anywhere;
// the other codes all have a mnemonic and small operands.
#pragma once

#include <cstdint>
#include <string>

enum class Mix { long_operands, realistic };

[[nodiscard]] std::string make_image_bytes(std::uint64_t count, Mix mix = Mix::long_operands,
                                           std::uint64_t seed = 1);
