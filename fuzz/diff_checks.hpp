// What the diff fuzzer checks for a pair of images, as a function that
// reports instead of aborting, so that the tests run it over their pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct orvdis_image;

// The diff of two loaded images is sound: its runs cover both images in
// order, maximal, deletions before insertions where they meet; applying
// it to OLD gives NEW field for field, each kept target inside OLD turned
// into its match; it says "same" exactly when the native listings are
// identical; and its text has a '-' line for each deleted instruction and
// a '+' line for each inserted one. Empty when it is, else what is wrong.
// `changed` (if not NULL) is set to the deleted and inserted instructions.
[[nodiscard]] std::string check_diff(const orvdis_image* old_image, const orvdis_image* new_image,
                                     std::uint64_t* changed = nullptr);

// Splits one fuzz input into two images' bytes and checks their diff when
// both load. The input is OLD's bytes, then NEW's: the first 4 bytes say
// how many are OLD's (little-endian, taken modulo what follows).
[[nodiscard]] std::string check_diff_input(const std::uint8_t* data, std::size_t size);
