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

#include "pages.hpp"

namespace orvdis {

inline constexpr std::size_t header_size = 16;
inline constexpr std::size_t record_size = 48;
inline constexpr std::uint64_t max_count = 1'000'000;
inline constexpr std::size_t operand_slots = 5;

// Exit statuses of a run.
inline constexpr int status_ok = 0;
inline constexpr int status_fault = 1;     // usage, an unopenable file, memory
inline constexpr int status_rejected = 2;  // the image itself is bad

using Operands = std::array<std::int64_t, operand_slots>;

// One flag per instruction, set when some jump or call names it. The
// flags are kept 64 to a word: at the cap they take 125 KB rather than
// 1 MB, so fewer pages to touch and a label pass that stays in the cache.
struct Labels {
    static constexpr std::size_t word_bits = 64;

    Pages memory;  // holds the words when they are not in the image's block
    std::uint64_t* words = nullptr;

    [[nodiscard]] bool operator[](std::size_t j) const { return (word_of(j) >> (j % word_bits) & 1) != 0; }
    // The flags of the 64 instructions from j / 64 * 64 on, the first in
    // the lowest bit: a word to go down the image with, a shift a line.
    [[nodiscard]] std::uint64_t word_of(std::size_t j) const { return words[j / word_bits]; }
    // Not const, though the pointer would allow it: it changes the flags.
    void set(std::size_t j) {  // NOLINT(readability-make-member-function-const)
        words[j / word_bits] |= std::uint64_t{1} << (j % word_bits);
    }
};
static_assert(Labels::word_bits == sizeof(std::uint64_t) * 8, "a flag for each bit of a word");

// Sets `labels` to flags of their own, all clear, for `count` instructions
// (a word at least). Returns false, with `labels` as they were, when the
// memory cannot be had.
[[nodiscard]] bool take_labels(Labels& labels, std::size_t count) noexcept;

// One image as parallel arrays indexed by instruction number, a size_t:
// the cap keeps the count within any address space. The image owns one
// block that holds all three arrays, each with at least one entry (so an
// empty image has them too), and, where the memory for both could be had
// at once, its label flags; else the flags have a block of their own.
// Nothing else: what loading needed goes when the load ends.
struct Image {
    std::size_t count = 0;
    Operands* operands = nullptr;
    std::uint8_t* opcode = nullptr;
    std::uint8_t* exponent = nullptr;
    Pages memory;
    // The label flags, after the arrays or in a block of their own. An
    // image the loader or image_from_fields gives out always has them.
    Labels labels;
    // Room for one listing's block at a time, left over where a load held
    // briefly was rounded up to whole huge pages: a listing that takes it
    // puts no fresh pages of its own in place. Its first spare_claim bytes
    // hold an atomic word that says whether a listing holds it; spare_size
    // bytes follow. Null otherwise.
    unsigned char* spare = nullptr;
};

// The spare room's size, past its claim word: a whole listing block.
inline constexpr std::size_t spare_claim = 64;
inline constexpr std::size_t spare_size = std::size_t{128} << 10;

// Records taken from the source per read, at most: whole records, which a
// stream opened by load_image, unbuffered, reads straight into the free
// end of the image's operand array, where they are converted in place, or
// for 2 MB of operands or more on small pages into a block the load takes
// for itself and gives back when it ends.
inline constexpr std::size_t batch_records = 4096;

// Where an image's bytes come from: a stream when `stream` is set, else
// `size` bytes at `bytes`. Both are read by the one loader, a batch at a
// time; the bytes in memory need no stream (fmemopen refuses some).
struct ByteSource {
    std::FILE* stream = nullptr;
    const unsigned char* bytes = nullptr;
    std::size_t size = 0;
};

// Why a load failed, for the caller to report: the faults in the order a
// load meets them.
enum class Fault : std::uint8_t {
    none,
    unopenable,  // error_number says why: "PATH: TEXT" as perror has it
    invalid,     // "invalid ORV1 bytecode"
    too_large,   // "count too large"
    oom,         // "oom"
    truncated,   // "truncated at J"
};

struct LoadFault {
    Fault fault = Fault::none;
    std::size_t truncated_at = 0;  // J: the records before it are whole
    int error_number = 0;          // of an unopenable path
};

// The exit status of a fault: 1 for the path and memory, 2 for the image.
[[nodiscard]] int status_of(Fault fault) noexcept;

// The fixed text of a fault, or "truncated at J" made in `text`; "" for
// none and for an unopenable path, whose text is the system's.
const char* describe(const LoadFault& fault, char (&text)[32]) noexcept;

// Reads an image from a source, in order, a batch of records at a time,
// and gives it its label flags. Returns the status of the fault it
// describes in `fault`, or status_ok with `image` filled and flagged.
// `hold` says how long the image will be kept, which decides the pages
// its memory may take (see Hold).
[[nodiscard]] int read_image(ByteSource& source, Image& image, LoadFault& fault,
                             Hold hold = Hold::long_lived) noexcept;

// Opens `path`, reads it with read_image and closes it again. An unopenable
// path is Fault::unopenable with the error number, and status_fault.
[[nodiscard]] int load_image(const char* path, Image& image, LoadFault& fault,
                             Hold hold = Hold::long_lived) noexcept;

// Makes an image of `count` instructions from copies of its fields, as a
// load of a file that holds them would: the same arrays and label flags.
// `operands` holds count times five, in slot order. Returns status_ok, or
// the status of Fault::too_large or Fault::oom, described in `fault`.
[[nodiscard]] int image_from_fields(std::uint64_t count, const std::uint8_t* opcode,
                                    const std::uint8_t* exponent, const std::int64_t* operands, Image& image,
                                    LoadFault& fault) noexcept;

}  // namespace orvdis
