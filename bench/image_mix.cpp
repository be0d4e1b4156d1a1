/*
 * Generates an image in memory as a zeroed string holding a header and fixed-size records, then
 * fills one record per instruction. The mix selects one of two instruction makers, which first
 * draw a code and then operands to suit it. The codes they draw from are listed at compile time
 * from the opcode table. One random generator, seeded once, is passed through every step, so
 * adding, dropping or reordering a single draw changes everything generated after it for the same
 * seed.
 */
#include "image_mix.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "image.hpp"
#include "opcodes.hpp"
#include "random.hpp"

using namespace orvdis;

namespace {

// Operands of every length a listing has to format.
std::int64_t operand(Random& random) {
    // Each case has the same chance, so zero and the two extreme values turn up far more often
    // than in uniform 64-bit numbers.
    switch (random.below(8)) {
        case 0:
            return 0;
        case 1:
            return static_cast<std::int64_t>(random.below(10));
        case 2:
            return static_cast<std::int64_t>(random.below(100'000));
        case 3:  // 19 digits
            // The sum runs from 10^18 to 9 * 10^18 - 1, so it always has 19 digits and stays below
            // INT64_MAX, about 9.22 * 10^18.
            return static_cast<std::int64_t>(1'000'000'000'000'000'000ull +
                                             random.below(8'000'000'000'000'000'000ull));
        case 4:
            return -static_cast<std::int64_t>(random.below(1'000'000));
        case 5:
            return static_cast<std::int64_t>(random.next());  // any value, often 19 digits and negative
        case 6:
            return std::numeric_limits<std::int64_t>::min();
        default:
            return std::numeric_limits<std::int64_t>::max();
    }
}

// Small exponents are the common case; any byte can occur.
std::uint8_t exponent(Random& random) {
    // The draw over all bytes can also land below 16, so small exponents come to 3/4 + 1/4 * 1/16,
    // about 77 %.
    return static_cast<std::uint8_t>(random.below(4) == 0 ? random.below(256) : random.below(16));
}

// A target inside the image nine times in ten; otherwise negative or past
// the end.
std::int64_t target(Random& random, std::uint64_t count) {
    // Needs a count of at least 1, which holds because the record loop does not run for an empty
    // image.
    if (random.below(10) != 0) {
        return static_cast<std::int64_t>(random.below(count));
    }
    // Gives -1 to -100 or count to count + 99; with 1,000 instructions the second range is 1,000
    // to 1,099.
    return random.below(2) == 0 ? -1 - static_cast<std::int64_t>(random.below(100))
                                : static_cast<std::int64_t>(count + random.below(100));
}

// The codes that name a target, or every other code with a mnemonic but
// push, in the order of the opcode table.
constexpr bool in_codes(std::size_t code, bool targets) {
    // Push is left out because both makers have a branch of their own for it, which also sets the
    // exponent.
    return !OPNAME[code].mnemonic.empty() && code != opcode_of("push") &&
           OPNAME[code].names_target == targets;
}

// An array's size must be a constant, so the first pass counts the matching codes and the second
// stores them. Both must use the same test, or the array would be overrun or end in stray zeros.
template <bool targets>
constexpr auto codes_from_table() {
    constexpr std::size_t size = [] {
        std::size_t n = 0;
        for (std::size_t code = 0; code < OPNAME.size(); ++code) {
            if (in_codes(code, targets)) {
                ++n;
            }
        }
        return n;
    }();
    std::array<std::uint8_t, size> codes{};
    std::size_t n = 0;
    for (std::size_t code = 0; code < OPNAME.size(); ++code) {
        if (in_codes(code, targets)) {
            codes[n++] = static_cast<std::uint8_t>(code);
        }
    }
    return codes;
}

// Codes are picked by index into these lists, so a change to the opcode table that alters them
// also changes the images a seed gives.
constexpr auto target_codes = codes_from_table<true>();
constexpr auto plain_codes = codes_from_table<false>();

// Operands that a plain code shows get values; the others stay zero, as a
// compiler leaves them.
std::size_t shown_operands(std::uint8_t code) {
    return opcode_info(code).shown;
}

// Of every length a compiled program has: mostly short, a few 19 digits.
std::int64_t realistic_operand(Random& random) {
    // One roll picks the band: 40 % are 0 to 9, 30 % below 10,000, 12 % from -1 to -1,000, 10 %
    // from 10,000 to 10,009,999 and 4 % have 19 digits. Rolls 96 and 97 give INT64_MIN, 98 and 99
    // INT64_MAX.
    const std::uint64_t roll = random.below(100);
    if (roll < 40) {
        return static_cast<std::int64_t>(random.below(10));
    }
    if (roll < 70) {
        return static_cast<std::int64_t>(random.below(10'000));
    }
    if (roll < 82) {
        return -1 - static_cast<std::int64_t>(random.below(1'000));
    }
    if (roll < 92) {
        return static_cast<std::int64_t>(10'000 + random.below(10'000'000));
    }
    if (roll < 96) {  // 19 digits, either sign
        const auto magnitude = static_cast<std::int64_t>(1'000'000'000'000'000'000ull +
                                                         random.below(8'000'000'000'000'000'000ull));
        return random.below(2) == 0 ? magnitude : -magnitude;
    }
    return roll < 98 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// Coordinates, sizes, variable numbers and budgets: below 1,000 nearly
// always.
std::int64_t small_operand(Random& random) {
    // One in twenty comes from the wider distribution, so negative and 19-digit values still occur
    // here.
    return random.below(20) == 0 ? realistic_operand(random) : static_cast<std::int64_t>(random.below(1'000));
}

// Branches go to an instruction nearby, calls anywhere in the image; one
// in a hundred lies outside it.
std::int64_t realistic_target(Random& random, std::uint8_t code, std::uint64_t j, std::uint64_t count) {
    if (random.below(100) == 0) {
        return random.below(2) == 0 ? -1 : static_cast<std::int64_t>(count);
    }
    if (code == opcode_of("call")) {
        return static_cast<std::int64_t>(random.below(count));
    }
    // Signed arithmetic lets the distance of -50 to +50 fall below zero before it is clamped. At j
    // = 10 the raw range is -40 to 60, and 41 of the 101 draws end up at 0.
    const auto near = static_cast<std::int64_t>(j) - 50 + static_cast<std::int64_t>(random.below(101));
    return std::clamp<std::int64_t>(near, 0, static_cast<std::int64_t>(count) - 1);
}

// Everything starts at zero, so the makers set only the fields that the chosen code uses.
struct Instruction {
    std::uint8_t code = 0;
    std::uint8_t exp = 0;
    std::array<std::int64_t, operand_slots> operands{};
};

Instruction long_operand_instruction(Random& random, std::uint64_t count) {
    Instruction in;
    // Out of 100 rolls, 30 give push, 10 a code with a target, 55 a plain code and 5 a code
    // without a mnemonic.
    const std::uint64_t roll = random.below(100);
    if (roll < 30) {
        in.code = opcode_of("push");
        in.operands[0] = operand(random);
        in.exp = exponent(random);
    } else if (roll < 40) {
        in.code = target_codes[random.below(target_codes.size())];
        in.operands[0] = target(random, count);
    } else if (roll < 95) {
        in.code = plain_codes[random.below(plain_codes.size())];
        for (std::size_t slot = 0; slot < shown_operands(in.code); ++slot) {
            in.operands[slot] = operand(random);
        }
    } else {
        // No mnemonic: 0 or a code past the table, with whatever the slots
        // hold.
        const std::uint64_t pick = random.below(257 - OPNAME.size());
        in.code = static_cast<std::uint8_t>(pick == 0 ? 0 : OPNAME.size() - 1 + pick);
        in.exp = static_cast<std::uint8_t>(random.below(256));
        for (std::int64_t& slot : in.operands) {
            slot = operand(random);
        }
    }
    return in;
}

Instruction realistic_instruction(Random& random, std::uint64_t j, std::uint64_t count) {
    Instruction in;
    const std::uint64_t roll = random.below(100);
    if (roll < 35) {
        in.code = opcode_of("push");
        in.operands[0] = realistic_operand(random);
        // One push in eight draws an exponent from 0 to 15, and that draw may be 0 as well.
        in.exp = static_cast<std::uint8_t>(random.below(8) == 0 ? random.below(16) : 0);
    } else if (roll < 47) {
        in.code = target_codes[random.below(target_codes.size())];
        in.operands[0] = realistic_target(random, in.code, j, count);
    } else {
        in.code = plain_codes[random.below(plain_codes.size())];
        for (std::size_t slot = 0; slot < shown_operands(in.code); ++slot) {
            in.operands[slot] = small_operand(random);
        }
    }
    return in;
}

// Stores the lowest byte first on any host: 300 becomes 44, 1 and six zeros.
void put_u64_le(char* p, std::uint64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
        p[byte] = static_cast<char>(value >> (8 * byte));
    }
}

}  // namespace

std::string make_image_bytes(std::uint64_t count, Mix mix, std::uint64_t seed) {
    // Allocated and zeroed at full size, so the header and record bytes that are not written below
    // stay 0.
    std::string bytes(header_size + count * record_size, '\0');
    // Copies the four letters and a byte of 1, which the baseline's load checks for; the explicit
    // length leaves out the literal's terminating zero.
    std::memcpy(bytes.data(), "ORV1\x01", 5);
    put_u64_le(bytes.data() + 8, count);
    Random random{seed};
    for (std::uint64_t j = 0; j < count; ++j) {
        const Instruction in = mix == Mix::realistic ? realistic_instruction(random, j, count)
                                                     : long_operand_instruction(random, count);
        char* record = bytes.data() + header_size + j * record_size;
        record[0] = static_cast<char>(in.code);
        record[1] = static_cast<char>(in.exp);
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            put_u64_le(record + 8 + 8 * slot, static_cast<std::uint64_t>(in.operands[slot]));
        }
    }
    return bytes;
}
