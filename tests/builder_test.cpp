/*
 * Checks that textual image descriptions and in-memory values encode to the same exact bytes.
 * Descriptions go through build_image, which fills a byte string or an error message; values go
 * through generated_image, which asks a callback for each record, or write_generated_image, which
 * puts the same bytes in a file. The first test pins the layout byte by byte, and later ones
 * compare one route with another. The example test reads files from the source tree, and the last
 * test writes into a temporary directory.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image_builder.hpp"
#include "run_program.hpp"

namespace {

TEST(ImageBuilder, LaysOutHeaderAndRecords) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(
        build_image("image 1\nversion 1\nheader-reserved 1 2 3\n"
                    "record-reserved 4 5 6 7 8 9\nnative 19 2 -2 0 0 0 0x0102030405060708\ntrailing 0xee",
                    bytes, error))
        << error;
    std::string expected("ORV1\x01\x01\x02\x03", 8);
    // The record count is eight little-endian bytes. The explicit length keeps the zeros: built
    // from the bare literal, the string would stop at the first one.
    expected += std::string("\x01\0\0\0\0\0\0\0", 8);
    expected += std::string("\x13\x02\x04\x05\x06\x07\x08\x09", 8);
    // Operands are little-endian two's complement, so -2 becomes fe followed by seven ff bytes.
    // The 24 zeros after it are the three zero operands.
    expected += std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8);
    expected += std::string(24, '\0');
    expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
    expected += "\xee";
    EXPECT_EQ(bytes, expected);
}

TEST(ImageBuilder, CutShortensTheFile) {
    std::string bytes;
    std::string error;
    // One record makes 16 + 48 = 64 bytes before the cut. The image line says 2 although only one
    // record follows, and the build still succeeds.
    ASSERT_TRUE(build_image("image 2\nnative 1 0 0 0 0 0 0\ncut 20", bytes, error));
    EXPECT_EQ(bytes.size(), 20u);
    // A cut beyond the end neither pads nor fails: the bare 16-byte header stays.
    ASSERT_TRUE(build_image("image 0\ncut 100", bytes, error));
    EXPECT_EQ(bytes.size(), 16u);
}

TEST(ImageBuilder, RejectsBadLinesWithTheirNumber) {
    // Among the cases: six native values instead of seven, an opcode above 255, an operand one
    // past INT64_MAX, a three-character magic, and a repeated image line.
    for (const char* bad : {"image 1\nnative 1 0 0 0 0 0", "image 1\nnative 256 0 0 0 0 0 0",
                            "image 1\nnative 1 0 9223372036854775808 0 0 0 0", "image 1\nmagic ORV",
                            "image 1\nversion 1 2", "image 1\nimage 2", "image -1", "image 1\nbogus 3",
                            "image 1\nrecord-reserved 1 2 3", "image 1\ntrailing"}) {
        std::string bytes;
        std::string error;
        EXPECT_FALSE(build_image(bad, bytes, error)) << bad;
        EXPECT_NE(error.find("line "), std::string::npos) << bad;
    }
    std::string bytes;
    std::string error;
    // With no image line at all there is no line to blame, so the message carries no number.
    EXPECT_FALSE(build_image("# nothing\n", bytes, error));
    EXPECT_EQ(error, "no image line");
}

// The shipped examples are exactly what their descriptions build.
TEST(ImageBuilder, ExamplesMatchTheirDescriptions) {
    for (const char* name : {"countdown", "demo"}) {
        const std::string base = std::string(ORVDIS_SOURCE_DIR) + "/examples/" + name;
        std::string description;
        std::string shipped;
        std::string built;
        std::string error;
        ASSERT_TRUE(read_file(base + ".txt", description)) << base;
        ASSERT_TRUE(read_file(base + ".ovb", shipped)) << base;
        ASSERT_TRUE(build_image(description, built, error)) << error;
        EXPECT_EQ(built, shipped) << name << ".ovb differs from " << name << ".txt";
    }
}

// The same image given as values, as the description in the first test
// gives it: one encoder lays out both.
TEST(ImageBuilder, ValuesLayOutAsTheirDescription) {
    std::string described;
    std::string error;
    ASSERT_TRUE(
        build_image("image 3\nmagic ORV9\nversion 7\nheader-reserved 1 2 3\n"
                    "record-reserved 4 5 6 7 8 9\n"
                    "native 19 2 -2 0 0 -9223372036854775808 0x0102030405060708\n"
                    "native 20 3 -1 1 2 3 4",
                    described, error))
        << error;
    // The header's count of 3 is independent of the two records supplied.
    const ImageHeader header{3, {'O', 'R', 'V', '9'}, 7, {1, 2, 3}};
    const std::string generated = generated_image(header, 2, [](std::uint64_t j) {
        ImageRecord record{.reserved = {4, 5, 6, 7, 8, 9}};
        record.opcode = static_cast<std::uint8_t>(19 + j);
        record.exponent = static_cast<std::uint8_t>(2 + j);
        record.operands = j == 0 ? std::array<std::int64_t, 5>{-2, 0, 0, INT64_MIN, 0x0102030405060708}
                                 : std::array<std::int64_t, 5>{-1, 1, 2, 3, 4};
        return record;
    });
    EXPECT_EQ(generated, described);
    EXPECT_EQ(generated.size(), image_header_bytes + 2 * image_record_bytes);
}

// Record j is asked for once, in order, so a generator may keep state.
TEST(ImageBuilder, RecordsAreAskedForInOrder) {
    std::uint64_t next = 0;
    const std::string bytes = generated_image(5, [&](std::uint64_t j) {
        EXPECT_EQ(j, next);
        ++next;
        return ImageRecord{.opcode = static_cast<std::uint8_t>(j)};
    });
    EXPECT_EQ(next, 5u);
    ASSERT_EQ(bytes.size(), image_header_bytes + 5 * image_record_bytes);
    // Without an explicit header, the count comes from the argument: its low byte, 5, sits at
    // offset 8.
    EXPECT_EQ(bytes.substr(0, 9), std::string("ORV1\x01\0\0\0\x05", 9));
    EXPECT_EQ(bytes[image_header_bytes + 4 * image_record_bytes], 4);
}

// Written a block at a time, a large image is the same bytes as in memory.
TEST(ImageBuilder, WrittenFileIsTheGeneratedBytes) {
    const RecordAt record_at = [](std::uint64_t j) {
        return ImageRecord{.opcode = static_cast<std::uint8_t>(j % 32),
                           .exponent = static_cast<std::uint8_t>(j % 251),
                           .operands = {static_cast<std::int64_t>(j), -static_cast<std::int64_t>(j)}};
    };
    const ImageHeader header{5000};
    TempDir dir;
    const std::string path = (dir.path() / "big.ovb").string();
    // With the header, 1365 records make 16 + 1365 * 48 = 65536 bytes, so 1366 is the first count
    // to pass 64 KiB.
    for (const std::uint64_t records : {0u, 1u, 1365u, 1366u, 4999u, 5000u}) {
        SCOPED_TRACE(records);
        ASSERT_TRUE(write_generated_image(path, header, records, record_at));
        std::string written;
        ASSERT_TRUE(read_file(path, written));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing up to 240016 bytes.
        EXPECT_TRUE(written == generated_image(header, records, record_at));
    }
    // The parent directory was never created, so the write must report failure.
    EXPECT_FALSE(write_generated_image((dir.path() / "no" / "such.ovb").string(), header, 1, record_at));
}

}  // namespace
