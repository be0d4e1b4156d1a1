// What a fuzz input stands for: the one decoding that both fuzzers and the
// replay of saved inputs go through.
//
// Most inputs are an image file's bytes, as they are. An input that starts
// with "ORV+" is instead a recipe for an image of any size up to the cap
// and past it, which a few kilobytes of raw bytes could never be: the
// loader's batch edges, its huge-page memory, the label words at the end of
// a large image and the cap itself are reached only so. The recipe, all
// integers little-endian:
//
//   at  bytes
//   0   4   "ORV+"
//   4   8   the header's first 8 bytes as they are: magic, version, reserved
//   12  8   count skew, a u64: the header's count is N plus this, modulo
//           2^64 (0: the header tells the truth; 1: a record is missing;
//           -1: one is left over, and any count at all can be spelled)
//   20  4   N, the records the file holds: a size (below)
//   24  4   C, a size, and then
//   28  1   s, an i8: the file is cut after byte 16 + 48 C + s (in the
//           header when C is 0 and s negative) if that is before its end
//   29  1   flags; bit 0: each copy of a record has operand 0 moved on by
//           the index of its copy's first record, so a jump keeps its
//           distance in every copy and the last ones name the last flags
//   30      the records: whole 48-byte records, repeated in order over the
//           N records (zero records when there are none); fewer than 48
//           bytes left over follow the N records as trailing bytes
//
// A size is 4 bytes: an anchor byte, a multiple byte and an i16 offset,
// giving ANCHOR[anchor % 4] * multiple + offset. The anchors are the steps
// the loader cares about: 1, 64 (a word of label flags), 4,096 (a batch of
// records) and 1,000,000 (the cap). libFuzzer's usual changes, a byte
// replaced or an integer moved by up to 10, so land on and around their
// multiples, and anchor 4,096 with the offset spans every size up to the
// cap. N is held between 0 and the caller's ceiling. When the header's
// count is past the cap the file ends with the header: the loader stops
// there, and 48 MB of records it never reads would cost a second a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image.hpp"

inline constexpr std::string_view recipe_marker = "ORV+";
inline constexpr std::size_t recipe_fixed_size = 30;

// The ceilings the fuzz targets expand with. Loading goes a little past
// the cap, so that counts just above it are made too; the round trip
// rebuilds the image from its native listing through the text builder,
// some 50 times the cost of a load per record, so it stops after two
// batches and a little, which still takes in a batch edge and a short last
// batch; the huge-page sizes are the load's alone.
inline constexpr std::size_t load_ceiling = orvdis::max_count + 64;
inline constexpr std::size_t round_trip_ceiling = 2 * orvdis::batch_records + 64;

// The image bytes an input stands for: the input itself, or its recipe
// expanded into `storage` with at most `ceiling` records.
[[nodiscard]] std::span<const std::uint8_t> expand_input(const std::uint8_t* data, std::size_t size,
                                                         std::size_t ceiling,
                                                         std::vector<std::uint8_t>& storage);

// The fields of a recipe, for the programs that write them (the seeds and
// the saved regression inputs).
struct Size {
    std::uint8_t anchor = 0;
    std::uint8_t multiple = 0;
    std::int16_t offset = 0;
};

struct Recipe {
    std::string header_start{"ORV1\x01\0\0\0", 8};
    std::uint64_t count_skew = 0;
    Size records;
    Size cut{3, 255, 0};  // far past the end: no cut
    std::int8_t cut_offset = 0;
    std::uint8_t flags = 0;
    std::string tiles{};  // whole records, then trailing bytes
};

inline constexpr std::uint8_t flag_moving_targets = 1;

[[nodiscard]] std::string encode_recipe(const Recipe& recipe);

// One 48-byte record with operand 0 given and the other fields zero.
[[nodiscard]] std::string recipe_record(std::uint8_t opcode, std::int64_t operand0);
