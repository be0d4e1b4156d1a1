// Test-only: a golden case's file (tests/cases/*.case) read. The suite
// runs the cases from it; golden_data writes them out as files and a
// manifest, which the Python and JavaScript tests read instead.
#pragma once

#include <string>
#include <vector>

// A file the run starts with: an image built from a description, a file
// with exactly the text given, or an empty folder.
struct SetupFile {
    std::string kind;  // image, given or dir
    std::string name;
    std::string content;
};

struct GoldenCase {
    std::string preamble;  // the file up to its expected blocks, kept on rewrite
    std::string expected;  // the expected blocks as written
    std::vector<std::string> args;
    std::string stdout_path;  // where standard output goes, if not captured
    std::vector<SetupFile> setup;
};

// A file the run must leave: its bytes, or gone.
struct ExpectedFile {
    std::string name;
    bool removed = false;
    std::string content;
};

// The expected blocks as values.
struct Expected {
    std::string out;
    std::string err;
    int status = 0;
    int signal = 0;  // the run ends by this signal instead, if not 0
    std::vector<ExpectedFile> files;
};

// Words separated by blanks; '...' quotes a word with blanks, '' is empty.
std::vector<std::string> split_args(const std::string& line);

GoldenCase parse_case(const std::string& file_text);

// Reads a case's expected blocks; false, saying why in `error`, for a block
// it does not know.
[[nodiscard]] bool read_expected(const std::string& blocks, Expected& expected, std::string& error);
