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
#include <sstream>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "run_program.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

struct SetupFile {
    std::string kind;  // image, given or dir
    std::string name;
    std::string content;
};

struct GoldenCase {
    std::string preamble;  // the file up to its expected blocks, kept on rewrite
    std::string expected;  // the expected blocks as written
    std::vector<std::string> args;
    std::string stdout_path;
    std::vector<SetupFile> setup;
};

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Words separated by blanks; '...' quotes a word with blanks, '' is empty.
std::vector<std::string> split_args(const std::string& line) {
    std::vector<std::string> args;
    std::size_t pos = 0;
    while (true) {
        while (pos < line.size() && line[pos] == ' ') {
            ++pos;
        }
        if (pos == line.size()) {
            return args;
        }
        std::string word;
        while (pos < line.size() && line[pos] != ' ') {
            if (line[pos] == '\'') {
                const std::size_t close = line.find('\'', pos + 1);
                word += line.substr(pos + 1, close - pos - 1);
                pos = close == std::string::npos ? line.size() : close + 1;
            } else {
                word += line[pos++];
            }
        }
        args.push_back(word);
    }
}

bool is_expected_header(const std::string& line) {
    return starts_with(line, "== stdout") || starts_with(line, "== stderr") ||
           starts_with(line, "== status") || starts_with(line, "== file ");
}

// A block's text: its lines, each with its newline, unless the header ends
// in "noeol", when the last newline is not part of it.
std::string block_text(const std::vector<std::string>& lines, bool noeol) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    if (noeol && !text.empty()) {
        text.pop_back();
    }
    return text;
}

std::string render_block(const std::string& header, const std::string& text) {
    const bool noeol = !text.empty() && text.back() != '\n';
    return header + (noeol ? " noeol\n" : "\n") + text + (noeol ? "\n" : "");
}

GoldenCase parse_case(const std::string& file_text) {
    GoldenCase c;
    std::istringstream in(file_text);
    std::string line;
    SetupFile* open_setup = nullptr;
    std::vector<std::string> lines;
    bool in_expected = false;
    auto close_setup = [&] {
        if (open_setup != nullptr) {
            open_setup->content = block_text(lines, false);
        }
        open_setup = nullptr;
        lines.clear();
    };
    while (std::getline(in, line)) {
        if (!in_expected && is_expected_header(line)) {
            close_setup();
            in_expected = true;
        }
        if (in_expected) {
            c.expected += line + "\n";
            continue;
        }
        c.preamble += line + "\n";
        if (starts_with(line, "== ")) {
            close_setup();
            std::istringstream header(line.substr(3));
            SetupFile file;
            header >> file.kind >> file.name;
            c.setup.push_back(file);
            open_setup = &c.setup.back();
        } else if (open_setup != nullptr) {
            lines.push_back(line);
        } else if (starts_with(line, "args:")) {
            c.args = split_args(line.substr(5));
        } else if (starts_with(line, "stdout:")) {
            c.stdout_path = split_args(line.substr(7)).at(0);
        }
    }
    close_setup();
    return c;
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
