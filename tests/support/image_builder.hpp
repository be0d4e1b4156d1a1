// Test-only: the one encoder of image files for the tests, the fuzz checks
// and ovbgen. Two ways in, the same bytes out.
//
// A readable description: a native listing as orvdis writes it, plus a few
// directives for what a listing cannot say:
//   image N                   header count N (need not match the records)
//   native OP EXP A B C D E   one record
//   magic TEXT                the four magic bytes, "ORV1" by default
//   version V                 the version byte, 1 by default
//   header-reserved B B B     header bytes 5-7
//   record-reserved B*6       reserved bytes 2-7 of every record that follows
//   trailing B ...            bytes after the last record
//   cut N                     the file ends after N bytes
// Numbers may be decimal or 0x-prefixed hex; '#' starts a comment line.
//
// Or values, for images of many records (up to the cap of 1,000,000 and
// past it) that a text would be slow to spell: a header and a function
// giving record j. A cut or trailing bytes are a resize or an append on
// the bytes that come back.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The builder writes files as the format describes them, apart from the
// loader's image.hpp, so that the two check each other.
inline constexpr std::size_t image_header_bytes = 16;
inline constexpr std::size_t image_record_bytes = 48;

struct ImageHeader {
    std::uint64_t count = 0;
    std::array<char, 4> magic = {'O', 'R', 'V', '1'};
    std::uint8_t version = 1;
    std::array<std::uint8_t, 3> reserved{};
};

// One record, as a line of the native listing gives it, and the bytes it
// leaves out.
struct ImageRecord {
    std::uint8_t opcode = 0;
    std::uint8_t exponent = 0;
    std::array<std::int64_t, 5> operands{};
    std::array<std::uint8_t, 6> reserved{};
};

// Record j of a generated image. Called once for each record, in order, so
// that it may draw from a random-number generator.
using RecordAt = std::function<ImageRecord(std::uint64_t j)>;

// Fills `bytes` and returns true, or describes the first bad line in `error`.
[[nodiscard]] bool build_image(std::string_view description, std::string& bytes, std::string& error);

// The 16 bytes of a header, and the 48 of a record, added to `bytes`.
void append_header(std::string& bytes, const ImageHeader& header);
void append_record(std::string& bytes, const ImageRecord& record);

// An image whose header says `header.count` and which holds `records`
// records (fewer: a cut image; more: bytes past the last record).
[[nodiscard]] std::string generated_image(const ImageHeader& header, std::uint64_t records,
                                          const RecordAt& record_at);
// A well-formed image of `count` records.
[[nodiscard]] std::string generated_image(std::uint64_t count, const RecordAt& record_at);
// The same bytes as generated_image, written to `path` a block at a time,
// so that the writing process stays small (a child forked from it starts
// with its resident size, and that counts in the child's peak). False if
// the file cannot be written.
[[nodiscard]] bool write_generated_image(const std::string& path, const ImageHeader& header,
                                         std::uint64_t records, const RecordAt& record_at);

// Reads a whole file; false if it cannot be read.
[[nodiscard]] bool read_file(const std::string& path, std::string& contents);
