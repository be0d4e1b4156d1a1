/*
 * Checks the native listing against fixed texts and against itself. The table cases load an image
 * from a written description and compare the whole listing with the expected text. The random test
 * loads generated file bytes, lists them, gives that listing to build_image as a new description
 * and loads the result, which must match the first image field by field and list as the same text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "image_builder.hpp"
#include "listing_capture.hpp"

using namespace orvdis;

namespace {

// Ends before the "image N" line, so each expected text in the table starts with that line.
constexpr const char* head =
    "# Canonical Orvane compiler source. The numeric records are the quine fixed point.\n";

struct NativeCase {
    const char* name;
    const char* description;
    const char* records;  // the listing after its two head lines
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NativeCase& c, std::ostream* os) {
    *os << c.name;
}

class NativeListing : public testing::TestWithParam<NativeCase> {};

TEST_P(NativeListing, WritesEveryField) {
    const NativeCase& c = GetParam();
    const Loaded loaded = load_description(c.description);
    // A failed load stops the case here, before its image is listed.
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(native_of(loaded.image), std::string(head) + c.records);
}

// Trailing and reserved bytes stand only in the descriptions, since the listing must not show
// them.
const NativeCase native_cases[] = {
    {"Empty", "image 0", "image 0\n"},
    {"EmptyWithTrailingBytes", "image 0\ntrailing 1 2 3", "image 0\n"},
    {"Zeros", "image 1\nnative 0 0 0 0 0 0 0", "image 1\nnative 0 0 0 0 0 0 0\n"},
    {"ExtremeOperands",
     "image 2\nnative 1 255 -9223372036854775808 9223372036854775807 -1 1 0\n"
     "native 9 0 9223372036854775807 -9223372036854775808 0 0 -42",
     "image 2\nnative 1 255 -9223372036854775808 9223372036854775807 -1 1 0\n"
     "native 9 0 9223372036854775807 -9223372036854775808 0 0 -42\n"},
    {"OpcodesInAndOutOfTable",
     "image 4\nnative 0 1 1 1 1 1 1\nnative 29 2 2 2 2 2 2\nnative 30 3 3 3 3 3 3\nnative 255 4 4 4 4 4 4",
     "image 4\nnative 0 1 1 1 1 1 1\nnative 29 2 2 2 2 2 2\nnative 30 3 3 3 3 3 3\nnative 255 4 4 4 4 4 4\n"},
    {"UnusedSlotsStillWritten", "image 1\nnative 12 7 10 20 30 40 50",
     "image 1\nnative 12 7 10 20 30 40 50\n"},
    // Lines whose slots 1 to 4 are all zero are written whole at once: each
    // slot set on its own must still show.
    {"ZeroSlotsAndEachSlotSetAlone",
     "image 6\nnative 2 0 5 0 0 0 0\nnative 2 0 0 1 0 0 0\nnative 2 0 0 0 -1 0 0\n"
     "native 2 0 0 0 0 -9223372036854775808 0\nnative 2 0 0 0 0 0 7\nnative 1 9 -3 0 0 0 0",
     "image 6\nnative 2 0 5 0 0 0 0\nnative 2 0 0 1 0 0 0\nnative 2 0 0 0 -1 0 0\n"
     "native 2 0 0 0 0 -9223372036854775808 0\nnative 2 0 0 0 0 0 7\nnative 1 9 -3 0 0 0 0\n"},
    {"ReservedBytesLeaveNoTrace",
     "image 2\nheader-reserved 0xff 0xfe 0xfd\nrecord-reserved 0xff 0xff 0xff 0xff 0xff 0xff\n"
     "native 19 0 1 0 0 0 0\nnative 12 0 0 0 0 0 0\ntrailing 0xff",
     "image 2\nnative 19 0 1 0 0 0 0\nnative 12 0 0 0 0 0 0\n"},
};

INSTANTIATE_TEST_SUITE_P(Native, NativeListing, testing::ValuesIn(native_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Random image file bytes, junk in every reserved byte, operands drawn from
// every length of number.
std::string random_image_bytes(std::mt19937_64& rng, std::uint64_t count) {
    // Holds rng by reference: std::generate takes its callable by value, and a copy holding its
    // own generator would hand out the same bytes again.
    const auto random_byte = [&] { return static_cast<std::uint8_t>(rng()); };
    ImageHeader header{count};
    std::generate(header.reserved.begin(), header.reserved.end(), random_byte);
    return generated_image(header, count, [&](std::uint64_t) {
        // Braced initializers run left to right, so the opcode is drawn before the exponent and a
        // seed gives the same image each time.
        ImageRecord record{.opcode = random_byte(), .exponent = random_byte()};
        std::generate(record.reserved.begin(), record.reserved.end(), random_byte);
        for (std::int64_t& operand : record.operands) {
            const std::uint64_t bits = rng();
            // The shift is 0 to 63, below the width of the type as C++ requires. Shift 63 leaves 0
            // or 1; only shift 0 keeps the top bit, so negative operands come from there alone.
            operand = static_cast<std::int64_t>(bits >> (rng() % 64));  // all lengths, both signs
        }
        return record;
    });
}

void expect_same_image(const Image& a, const Image& b) {
    // Compared first, so that the loop cannot index past the end of b. A failed ASSERT leaves only
    // this helper, and the caller goes on to compare the texts.
    ASSERT_EQ(a.count, b.count);
    for (std::size_t j = 0; j < a.count; ++j) {
        ASSERT_EQ(a.opcode[j], b.opcode[j]) << j;
        ASSERT_EQ(a.exponent[j], b.exponent[j]) << j;
        ASSERT_EQ(a.operands[j], b.operands[j]) << j;
    }
}

// image -> native listing -> image -> native listing is a fixed point.
TEST(NativeRoundTrip, RandomImagesAreFixedPoints) {
    std::mt19937_64 rng(20261216);
    for (int round = 0; round < 400; ++round) {
        // Round 0 is the empty image, round 1 has 1000 records, and the rest have 0 to 39.
        const std::uint64_t count = round == 0 ? 0 : round == 1 ? 1000 : rng() % 40;
        const Loaded first = load_bytes(random_image_bytes(rng, count));
        ASSERT_EQ(first.status, 0) << first.err;
        const std::string text = native_of(first.image);

        std::string rebuilt;
        std::string error;
        ASSERT_TRUE(build_image(text, rebuilt, error)) << error;
        const Loaded second = load_bytes(rebuilt);
        ASSERT_EQ(second.status, 0) << second.err;
        expect_same_image(first.image, second.image);
        ASSERT_EQ(native_of(second.image), text) << "round " << round;
    }
}

}  // namespace
