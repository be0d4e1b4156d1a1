// Replays saved inputs through the fuzzers' checks: the inputs in
// fuzz-regressions/ (each once made a fuzzer fail, or guards an edge the
// fuzzers must keep reaching) and the example images. Each is read as the
// fuzzers read it: expanded first when it is a recipe (fuzz_input.hpp),
// with each fuzzer's ceiling.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_checks.hpp"
#include "fuzz_input.hpp"
#include "image_builder.hpp"

using namespace orvdis;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> saved_inputs() {
    std::vector<std::string> paths;
    for (const fs::path& dir :
         {fs::path(ORVDIS_FUZZ_REGRESSIONS_DIR), fs::path(ORVDIS_SOURCE_DIR) / "examples"}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            const fs::path& path = entry.path();
            if (entry.is_regular_file() && path.extension() != ".txt" && path.extension() != ".md") {
                paths.push_back(path.string());
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class FuzzReplay : public testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, PassesTheFuzzChecks) {
    std::string bytes;
    ASSERT_TRUE(read_file(GetParam(), bytes));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::vector<std::uint8_t> storage;
    // The loader's message for a rejected input is not what is checked here.
    testing::internal::CaptureStderr();
    const auto loaded = expand_input(data, bytes.size(), load_ceiling, storage);
    const std::string load_fault = check_load(loaded.data(), loaded.size());
    const auto round_trip = expand_input(data, bytes.size(), round_trip_ceiling, storage);
    const std::string round_trip_fault = check_round_trip(round_trip.data(), round_trip.size());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(load_fault, "");
    EXPECT_EQ(round_trip_fault, "");
}

INSTANTIATE_TEST_SUITE_P(Saved, FuzzReplay, testing::ValuesIn(saved_inputs()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = fs::path(test.param).filename().string();
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

}  // namespace

namespace {

// The expansion itself: a recipe that expanded wrongly would leave the
// fuzzers blind to the edges it is meant to reach.
struct ExpansionCase {
    const char* name;
    Recipe recipe;
    std::size_t size;       // of the image bytes
    std::uint64_t count;    // in their header, when they hold one
    std::size_t record;     // a record to look at, when the size holds it
    std::int64_t operand0;  // its operand 0
};

std::uint64_t u64_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t i = 8; i-- > 0;) {
        value = value << 8 | bytes[at + i];
    }
    return value;
}

TEST(FuzzRecipe, ExpandsAsItsCommentSays) {
    const std::string jump = recipe_record(19, 1);
    const std::string two = recipe_record(19, 3) + recipe_record(2, 9);
    // Sizes written out as the format gives them: expectations of the bytes.
    const ExpansionCase cases[] = {
        {"one batch", {.records = {2, 1, 0}, .tiles = jump}, 16 + 48 * 4096, 4096, 4095, 1},
        {"64 times 3, less 2", {.records = {1, 3, -2}, .tiles = jump}, 16 + 48 * 190, 190, 0, 1},
        {"no records given", {.records = {0, 5, 0}}, 16 + 48 * 5, 5, 4, 0},
        {"moving targets",
         {.records = {0, 9, 0}, .flags = flag_moving_targets, .tiles = two},
         16 + 48 * 9,
         9,
         6,
         9},
        {"moving targets, second of a copy",
         {.records = {0, 9, 0}, .flags = flag_moving_targets, .tiles = two},
         16 + 48 * 9,
         9,
         7,
         15},
        {"trailing bytes", {.records = {0, 2, 0}, .tiles = jump + "ab"}, 16 + 48 * 2 + 2, 2, 1, 1},
        {"skew back",
         {.count_skew = ~std::uint64_t{0}, .records = {2, 1, 0}, .tiles = jump},
         16 + 48 * 4096,
         4095,
         0,
         1},
        {"count past the cap", {.records = {3, 1, 1}}, 16, 1'000'001, 0, 0},
        {"held at the ceiling, the header back at the cap",
         {.count_skew = 0 - std::uint64_t{64}, .records = {3, 9, 0}},
         16 + 48 * load_ceiling,
         1'000'000,
         999'999,
         0},
        {"below zero", {.records = {0, 3, -9}}, 16, 0, 0, 0},
        {"cut at a batch edge",
         {.records = {2, 3, 0}, .cut = {2, 2, 0}, .tiles = jump},
         16 + 48 * 8192,
         3 * 4096,
         8191,
         1},
        {"cut mid-record",
         {.records = {2, 3, 0}, .cut = {2, 2, 5}, .cut_offset = 7, .tiles = jump},
         16 + 48 * 8197 + 7,
         3 * 4096,
         8196,
         1},
        {"cut in the header", {.records = {0, 4, 0}, .cut = {0, 0, 0}, .cut_offset = -3}, 13, 0, 0, 0},
        {"cut before the start", {.records = {0, 4, 0}, .cut = {0, 0, 0}, .cut_offset = -17}, 0, 0, 0, 0},
    };
    for (const ExpansionCase& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string input = encode_recipe(test.recipe);
        std::vector<std::uint8_t> storage;
        const auto image = expand_input(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                                        load_ceiling, storage);
        ASSERT_EQ(image.size(), test.size);
        if (image.size() >= 16) {
            EXPECT_EQ(std::string(storage.begin(), storage.begin() + 8), std::string("ORV1\x01\0\0\0", 8));
            EXPECT_EQ(u64_at(storage, 8), test.count);
        }
        if (image.size() >= 16 + 48 * (test.record + 1)) {
            EXPECT_EQ(static_cast<std::int64_t>(u64_at(storage, 16 + 48 * test.record + 8)), test.operand0);
        }
    }
}

TEST(FuzzRecipe, LeavesOtherInputsAsTheyAre) {
    const std::string raw("ORV1\x01\0\0\0\0\0\0\0\0\0\0\0", 16);
    const std::string short_recipe = "ORV+ is too short";
    for (const std::string& input : {raw, short_recipe}) {
        std::vector<std::uint8_t> storage;
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
        const auto image = expand_input(data, input.size(), load_ceiling, storage);
        EXPECT_EQ(image.data(), data);
        EXPECT_EQ(image.size(), input.size());
    }
}

}  // namespace
