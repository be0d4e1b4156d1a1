// Replays saved inputs through the fuzzers' checks: the inputs in
// fuzz-regressions/ (each once made a fuzzer fail, or guards an edge the
// fuzzers must keep reaching) and the example images.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_checks.hpp"
#include "image_builder.hpp"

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
    // The loader's message for a rejected input is not what is checked here.
    testing::internal::CaptureStderr();
    const std::string load_fault = check_load(data, bytes.size());
    const std::string round_trip_fault = check_round_trip(data, bytes.size());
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
