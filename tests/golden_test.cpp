// End-to-end cases: each file in cases/ gives the arguments, the files the
// run starts with, and what it must leave: stdout, stderr, status and every
// file in its directory that is new or changed. Run with
// ORVDIS_REWRITE_GOLDEN=1 to rewrite the expected blocks after a
// deliberate change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "golden_case.hpp"
#include "image_builder.hpp"
#include "run_program.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

std::string render_block(const std::string& header, const std::string& text) {
    const bool noeol = !text.empty() && text.back() != '\n';
    return header + (noeol ? " noeol\n" : "\n") + text + (noeol ? "\n" : "");
}

std::string cases_dir() {
    return ORVDIS_CASES_DIR;
}

// The cases found in cases/ when the build was configured; the build
// looks for new and removed files every time it runs.
std::vector<std::string> case_names() {
    return {
#include "golden_cases.inc"
    };
}

class Golden : public testing::TestWithParam<std::string> {};

TEST_P(Golden, Case) {
    const fs::path case_path = fs::path(cases_dir()) / (GetParam() + ".case");
    std::string file_text;
    ASSERT_TRUE(read_file(case_path.string(), file_text)) << case_path;
    const GoldenCase c = parse_case(file_text);

    TempDir work;
    std::map<std::string, std::string> given;  // file name -> bytes it starts with
    std::set<std::string> given_dirs;
    for (const SetupFile& file : c.setup) {
        const fs::path path = work.path() / file.name;
        if (file.kind == "dir") {
            fs::create_directory(path);
            given_dirs.insert(file.name);
            continue;
        }
        std::string bytes = file.content;
        if (file.kind == "image") {
            std::string error;
            ASSERT_TRUE(build_image(file.content, bytes, error)) << file.name << ": " << error;
        } else {
            ASSERT_EQ(file.kind, "given") << "unknown setup block in " << case_path;
        }
        std::ofstream(path, std::ios::binary) << bytes;
        given[file.name] = bytes;
    }

    const RunResult run = run_program(orvdis_binary(), c.args, {work.path(), c.stdout_path, 0});

    std::string actual = render_block("== stdout", run.out) + render_block("== stderr", run.err);
    actual += run.signal != 0 ? "== status signal " + std::to_string(run.signal) + "\n"
                              : "== status " + std::to_string(run.status) + "\n";
    std::map<std::string, std::string> left;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory()) {
            EXPECT_TRUE(given_dirs.count(name)) << "the run made a directory " << name;
            continue;
        }
        std::string bytes;
        ASSERT_TRUE(read_file(entry.path().string(), bytes));
        const auto it = given.find(name);
        if (it == given.end() || it->second != bytes) {
            left[name] = bytes;
        }
    }
    for (const auto& [name, bytes] : given) {
        if (!fs::exists(work.path() / name)) {
            actual += "== file " + name + " removed\n";
        }
    }
    for (const auto& [name, bytes] : left) {
        actual += render_block("== file " + name, bytes);
    }

    if (std::getenv("ORVDIS_REWRITE_GOLDEN") != nullptr) {
        std::ofstream(case_path, std::ios::binary) << c.preamble << actual;
        return;
    }
    EXPECT_EQ(c.expected, actual) << "in " << case_path << ", " << first_difference(actual, c.expected);
    // The other languages' tests read the same blocks as values (golden_data).
    Expected values;
    std::string error;
    EXPECT_TRUE(read_expected(c.expected, values, error)) << "in " << case_path << ", " << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = test.param;
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
                             return name;
                         });

}  // namespace
