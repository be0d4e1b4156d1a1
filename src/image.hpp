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

// Gives an array back the way it was taken: a mapping of its own is
// unmapped, and an array inside another one's mapping is left to that one.
// Move taken arrays into place rather than reset() them with a pointer of
// another kind.
struct ArrayDelete {
    std::size_t mapped = 0;  // length of the array's own mapping; 0: none
    template <typename T>
    void operator()(T* array) const noexcept {
        if (mapped != 0) {
            give_back_pages(array, mapped);
        }
    }
    static void give_back_pages(void* pages, std::size_t length) noexcept;
};
using OperandArray = std::unique_ptr<Operands[], ArrayDelete>;
using ByteArray = std::unique_ptr<std::uint8_t[], ArrayDelete>;

// Fresh, zeroed memory of at least `size` bytes (not 0), with its deleter. From
// 256 KB up it comes in whole huge pages, aligned to them and advised as
// such, so that first touches cost one fault per 2 MB; smaller memory is
// mapped with its pages already present. Throws std::bad_alloc.
struct Pages {
    void* start;
    ArrayDelete owner;
};
[[nodiscard]] Pages take_pages(std::size_t size);

// One image as parallel arrays indexed by instruction number, a size_t:
// the cap keeps the count within any address space. Each array
// holds at least one entry, so an empty image owns three small arrays too.
// A loaded image keeps all three, and the block its records were read
// into, in the operands' mapping, which, declared last, is given back
// first.
struct Image {
    std::size_t count = 0;
    ByteArray opcode;
    ByteArray exponent;
    OperandArray operands;
};

// Records taken from the stream per read: a bounded block of whole records,
// most of which the C library reads straight into it.
inline constexpr std::size_t batch_records = 4096;

// Reads an image from an open stream, in order, a batch of records at a
// time. On a fault writes its one-line message to stderr and returns the
// run's exit status; returns status_ok with `image` filled otherwise.
[[nodiscard]] int read_image(std::FILE* in, Image& image);

// Opens `path`, reads it with read_image and closes it again. An unopenable
// path gets the perror report and status_fault.
[[nodiscard]] int load_image(const char* path, Image& image);
