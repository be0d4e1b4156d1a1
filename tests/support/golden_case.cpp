/*
 * Turns the text of a golden case into values in two steps. parse_case cuts it at the first
 * expected header: what comes before gives the arguments, output path and setup files, and the
 * rest is kept as raw text. read_expected takes such raw text, gathers the lines under each header
 * and hands them to take_block, which sets a field or adds a file.
 */
#include "golden_case.hpp"

#include <sstream>
#include <string_view>

namespace {

// rfind from position 0 can match only at the start, so the rest of the line is not searched.
bool starts_with(const std::string& s, std::string_view prefix) {
    return s.rfind(prefix, 0) == 0;
}

bool ends_with(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Looser than take_block: "== stdoutx" counts as a header here and is then refused there as an
// unknown block.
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
    // Lines "a" and "b" give "a\nb" with noeol; a block without lines has no newline to drop.
    if (noeol && !text.empty()) {
        text.pop_back();
    }
    return text;
}

// A number for "== status", whole and in range, or false.
bool read_number(const std::string& text, int& number) {
    std::istringstream in(text);
    // Only blanks may follow the number: "12 " passes and "12x" fails.
    return static_cast<bool>(in >> number) && (in >> std::ws).eof();
}

// Gives one expected block its value from its header and lines.
bool take_block(const std::string& header, const std::vector<std::string>& lines, Expected& expected,
                std::string& error) {
    const bool noeol = ends_with(header, " noeol");
    const std::string head = noeol ? header.substr(0, header.size() - 6) : header;
    // A repeated stdout, stderr or status block replaces the earlier value, while a file block
    // adds an entry.
    if (head == "== stdout") {
        expected.out = block_text(lines, noeol);
    } else if (head == "== stderr") {
        expected.err = block_text(lines, noeol);
    } else if (starts_with(head, "== status signal ")) {
        // Tested before the plain status case, whose prefix this header also matches; there
        // "signal 9" would fail as a number.
        if (!read_number(head.substr(17), expected.signal)) {
            error = "bad signal: " + header;
            return false;
        }
    } else if (starts_with(head, "== status ")) {
        if (!read_number(head.substr(10), expected.status)) {
            error = "bad status: " + header;
            return false;
        }
    } else if (starts_with(head, "== file ")) {
        ExpectedFile file;
        file.name = head.substr(8);
        // "== file a.txt removed" leaves the name "a.txt", and lines under it are ignored.
        if (ends_with(file.name, " removed")) {
            file.name.resize(file.name.size() - 8);
            file.removed = true;
        } else {
            file.content = block_text(lines, noeol);
        }
        expected.files.push_back(file);
    } else {
        error = "unknown block: " + header;
        return false;
    }
    return true;
}

}  // namespace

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
            // A quoted stretch joins the text around it, so a'b c'd is the one word "ab cd".
            // Without a closing quote it runs to the end of the line.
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
            // Must come before push_back, which may move the vector's elements and leave
            // open_setup dangling.
            close_setup();
            std::istringstream header(line.substr(3));
            SetupFile file;
            header >> file.kind >> file.name;
            c.setup.push_back(file);
            open_setup = &c.setup.back();
        } else if (open_setup != nullptr) {
            // Under a setup header even a line starting with "args:" is content, so args and
            // stdout lines count only before the first such header.
            lines.push_back(line);
        } else if (starts_with(line, "args:")) {
            c.args = split_args(line.substr(5));
        } else if (starts_with(line, "stdout:")) {
            c.stdout_path = split_args(line.substr(7)).at(0);
        }
    }
    // Without expected blocks, no header has closed the last setup file yet; otherwise this
    // changes nothing.
    close_setup();
    return c;
}

bool read_expected(const std::string& blocks, Expected& expected, std::string& error) {
    expected = Expected{};
    std::istringstream in(blocks);
    std::string line;
    std::string header;
    std::vector<std::string> lines;
    while (std::getline(in, line)) {
        if (!is_expected_header(line)) {
            if (header.empty()) {
                error = "text before the first block: " + line;
                return false;
            }
            lines.push_back(line);
            continue;
        }
        // A block is complete only when the next header appears, so the previous one is taken here
        // and the last one after the loop.
        if (!header.empty() && !take_block(header, lines, expected, error)) {
            return false;
        }
        header = line;
        lines.clear();
    }
    // Text without lines has no header and succeeds with the default values.
    return header.empty() || take_block(header, lines, expected, error);
}
