// The opcode table: the one place that knows each opcode's mnemonic, the
// shape of its instruction line and whether operand 0 names a target. The
// loader reads it to flag targets as records are stored; the writers
// read it for every line.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvdis {

// How an instruction line shows its operands after the index.
enum class Shape : std::uint8_t {
    unknown,   // "op<code> ?": no mnemonic
    bare,      // mnemonic alone
    values,    // mnemonic, then the first `shown` operands
    push,      // mnemonic, operand 0, "2^" and the exponent
    target,    // mnemonic, "L" and operand 0, an instruction index
    variable,  // mnemonic, "v" and operand 0
    budget,    // mnemonic, operand 0, "budget=" and operand 1
};

struct Opcode {
    std::string_view mnemonic;  // empty: the code has no mnemonic
    Shape shape;
    std::uint8_t shown;  // operands the line shows, from slot 0 on
    bool names_target;   // operand 0 names an instruction, which gets a label
};

inline constexpr std::size_t opcode_table_size = 30;

// Indexed by opcode. Entry 0 and codes 30-255 have no mnemonic.
// clang-format off
inline constexpr std::array<Opcode, opcode_table_size> OPNAME = {{
    // mnemonic   shape             shown  names_target
    {{},         Shape::unknown,   0,     false},  // 0
    {"push",     Shape::push,      1,     false},  // 1
    {"add",      Shape::bare,      0,     false},  // 2
    {"mul",      Shape::bare,      0,     false},  // 3
    {"neg",      Shape::bare,      0,     false},  // 4
    {"dup",      Shape::bare,      0,     false},  // 5
    {"print",    Shape::bare,      0,     false},  // 6
    {"emit",     Shape::bare,      0,     false},  // 7
    {"pixel",    Shape::values,    3,     false},  // 8
    {"rect",     Shape::values,    5,     false},  // 9
    {"clear",    Shape::values,    1,     false},  // 10
    {"caina",    Shape::bare,      0,     false},  // 11
    {"halt",     Shape::bare,      0,     false},  // 12
    {"sub",      Shape::bare,      0,     false},  // 13
    {"drop",     Shape::bare,      0,     false},  // 14
    {"swap",     Shape::bare,      0,     false},  // 15
    {"eq",       Shape::bare,      0,     false},  // 16
    {"lt",       Shape::bare,      0,     false},  // 17
    {"gt",       Shape::bare,      0,     false},  // 18
    {"jump",     Shape::target,    1,     true},   // 19
    {"jz",       Shape::target,    1,     true},   // 20
    {"jnz",      Shape::target,    1,     true},   // 21
    {"call",     Shape::target,    1,     true},   // 22
    {"ret",      Shape::bare,      0,     false},  // 23
    {"load",     Shape::variable,  1,     false},  // 24
    {"store",    Shape::variable,  1,     false},  // 25
    {"mload",    Shape::bare,      0,     false},  // 26
    {"mstore",   Shape::bare,      0,     false},  // 27
    {"read",     Shape::bare,      0,     false},  // 28
    {"judecca",  Shape::budget,    2,     false},  // 29
}};
// clang-format on

// The table row for any byte; codes outside the table have no mnemonic.
[[nodiscard]] constexpr const Opcode& opcode_info(std::uint8_t code) {
    return code < OPNAME.size() ? OPNAME[code] : OPNAME[0];
}

// The code whose mnemonic is `mnemonic`, or 0 (no mnemonic) when none is:
// for tests and generators that want "a jump" without typing its number.
[[nodiscard]] constexpr std::uint8_t opcode_of(std::string_view mnemonic) {
    for (std::size_t code = 1; code < OPNAME.size(); ++code) {
        if (OPNAME[code].mnemonic == mnemonic) {
            return static_cast<std::uint8_t>(code);
        }
    }
    return 0;
}

// Whether `code` names a jump or call target in operand 0 that is one of
// `count` instructions. The sign is tested before the conversion, so that
// negative targets cannot wrap into range.
[[nodiscard]] constexpr bool names_label(std::uint8_t code, std::int64_t target, std::size_t count) {
    return opcode_info(code).names_target && target >= 0 && static_cast<std::uint64_t>(target) < count;
}

static_assert(
    [] {
        for (const Opcode& op : OPNAME) {
            if (op.names_target != (op.shape == Shape::target)) {
                return false;
            }
        }
        return true;
    }(),
    "exactly the target-shaped opcodes name a target");

static_assert(
    [] {
        for (const Opcode& op : OPNAME) {
            const bool has_operands = op.shape != Shape::unknown && op.shape != Shape::bare;
            if ((op.shown != 0) != has_operands) {
                return false;
            }
        }
        return true;
    }(),
    "an instruction line shows operand 0 exactly when its shape has operands");

}  // namespace orvdis
