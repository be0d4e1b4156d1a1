#include <gtest/gtest.h>

#include <string>

#include "image_builder.hpp"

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
    expected += std::string("\x01\0\0\0\0\0\0\0", 8);
    expected += std::string("\x13\x02\x04\x05\x06\x07\x08\x09", 8);
    expected += std::string("\xfe\xff\xff\xff\xff\xff\xff\xff", 8);
    expected += std::string(24, '\0');
    expected += std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8);
    expected += "\xee";
    EXPECT_EQ(bytes, expected);
}

TEST(ImageBuilder, CutShortensTheFile) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(build_image("image 2\nnative 1 0 0 0 0 0 0\ncut 20", bytes, error));
    EXPECT_EQ(bytes.size(), 20u);
    ASSERT_TRUE(build_image("image 0\ncut 100", bytes, error));
    EXPECT_EQ(bytes.size(), 16u);
}

TEST(ImageBuilder, RejectsBadLinesWithTheirNumber) {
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

}  // namespace
