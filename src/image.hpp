// The Orvane image file and its in-memory form.
//
// File layout, all integers little-endian:
//   header, 16 bytes: "ORV1", version byte (1), 3 reserved bytes, u64 count
//   count records, 48 bytes each: opcode, exponent, 6 reserved bytes,
//   five i64 operands
// Reserved bytes are never examined and not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

inline constexpr std::size_t header_size = 16;
inline constexpr std::size_t record_size = 48;
inline constexpr std::uint64_t max_count = 1'000'000;
inline constexpr std::size_t operand_slots = 5;

// Exit statuses of a run.
inline constexpr int status_ok = 0;
inline constexpr int status_fault = 1;     // usage, an unopenable file, memory
inline constexpr int status_rejected = 2;  // the image itself is bad

using Operands = std::array<std::int64_t, operand_slots>;

// Gives an operand array back the way take_operands took it.
struct OperandsDelete {
    std::size_t alignment = 0;  // 0: taken with new[]
    void operator()(Operands* operands) const noexcept;
};
using OperandArray = std::unique_ptr<Operands[], OperandsDelete>;

// An uninitialised array of `entries` operand quintuples; large ones are
// aligned to huge pages. Take every operand array this way (the deleter
// must match), and move it into place rather than reset() with a pointer.
// Throws std::bad_alloc.
[[nodiscard]] OperandArray take_operands(std::size_t entries);

// One image as parallel arrays indexed by instruction number. Each array
// holds at least one entry, so an empty image owns three small arrays too.
struct Image {
    std::uint64_t count = 0;
    std::unique_ptr<std::uint8_t[]> opcode;
    std::unique_ptr<std::uint8_t[]> exponent;
    OperandArray operands;
};

// Reads an image from an open stream, record by record. On a fault writes
// its one-line message to stderr and returns the run's exit status;
// returns status_ok with `image` filled otherwise.
[[nodiscard]] int read_image(std::FILE* in, Image& image);

// Opens `path`, reads it with read_image and closes it again. An unopenable
// path gets the perror report and status_fault.
[[nodiscard]] int load_image(const char* path, Image& image);
