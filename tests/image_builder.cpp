/*
 * Builds the bytes of an image from a text description, and reads whole files. build_image takes
 * the text one line at a time: split_words cuts a line into views, and apply_line turns them into
 * fields of a Description or into encoded record bytes. The output is put together only after the
 * last line, so header directives may come in any order. Reserved record bytes are the exception:
 * they carry over from line to line and go into the records that come after them. The first line
 * that fails ends the build.
 */
#include "image_builder.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// The words are views into `line`, so they last only as long as its text. Runs of blanks give no
// empty words, and a blank line gives an empty vector. A '\r' counts as a blank, so CRLF text
// parses the same.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t' || line[pos] == '\r')) {
            ++pos;
        }
        const std::size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '\r') {
            ++pos;
        }
        if (pos > start) {
            words.push_back(line.substr(start, pos - start));
        }
    }
    return words;
}

// The whole word must be used up: "12x" fails, and so does a bare "0x", which is read as decimal
// and stops at the 'x'.
template <typename Integer>
bool parse_number(std::string_view word, Integer& value) {
    int base = 10;
    bool negative = false;
    std::string_view digits = word;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (base == 10) {
        // Parses `word` with its sign, so from_chars itself checks the range and refuses a minus
        // for an unsigned type.
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        return ec == std::errc{} && end == word.data() + word.size();
    }
    // from_chars takes no 0x prefix, hence the stripped digits. Reading them as 64 bits first lets
    // the range check below see 0x100 as too big for a byte.
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return false;
    }
    if (negative) {
        if (!std::numeric_limits<Integer>::is_signed) {
            return false;
        }
        // Negates in unsigned arithmetic, which wraps without overflow: -0x8000000000000000 gives
        // the lowest 64-bit value.
        value = static_cast<Integer>(0 - magnitude);
        return true;
    }
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
        // Hex may spell a signed value by its bits, as 0xffffffffffffffff for -1.
        if (!std::numeric_limits<Integer>::is_signed || sizeof(Integer) != 8) {
            return false;
        }
    }
    value = static_cast<Integer>(magnitude);
    return true;
}

// Shifts rather than copying memory, so the order doesn't depend on the host: 0x0102 becomes 02 01
// and six zero bytes.
void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

struct Description {
    bool has_count = false;
    std::uint64_t count = 0;
    std::string magic = "ORV1";
    std::uint8_t version = 1;
    std::array<std::uint8_t, 3> header_reserved{};
    std::string records;
    std::string trailing;
    // Kept apart from cut_at because 0 is a valid length: "cut 0" leaves an empty file.
    bool cut = false;
    std::uint64_t cut_at = 0;
};

// Parses the words after a directive as exactly `n` bytes.
bool parse_bytes(const std::vector<std::string_view>& words, std::size_t n, std::uint8_t* out) {
    if (words.size() != n + 1) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!parse_number(words[i + 1], out[i])) {
            return false;
        }
    }
    return true;
}

// `words` must not be empty. `why` is set only where there is something more exact to say;
// otherwise the caller's text stands.
bool apply_line(const std::vector<std::string_view>& words, Description& d,
                std::array<std::uint8_t, 6>& record_reserved, std::string& why) {
    const std::string_view directive = words[0];
    if (directive == "image") {
        if (d.has_count) {
            why = "a second image line";
            return false;
        }
        d.has_count = true;
        return words.size() == 2 && parse_number(words[1], d.count);
    }
    if (directive == "native") {
        std::array<std::uint8_t, 2> bytes{};
        std::array<std::int64_t, 5> operands{};
        if (words.size() != 8 || !parse_number(words[1], bytes[0]) || !parse_number(words[2], bytes[1])) {
            return false;
        }
        for (std::size_t slot = 0; slot < 5; ++slot) {
            if (!parse_number(words[3 + slot], operands[slot])) {
                return false;
            }
        }
        // Appended only once all the words have parsed, so records grows by whole records: 2 + 6 +
        // 5 * 8 = 48 bytes.
        d.records.push_back(static_cast<char>(bytes[0]));
        d.records.push_back(static_cast<char>(bytes[1]));
        d.records.append(record_reserved.begin(), record_reserved.end());
        for (const std::int64_t operand : operands) {
            append_u64_le(d.records, static_cast<std::uint64_t>(operand));
        }
        return true;
    }
    if (directive == "magic") {
        if (words.size() != 2 || words[1].size() != 4) {
            why = "magic takes four characters";
            return false;
        }
        d.magic = std::string(words[1]);
        return true;
    }
    if (directive == "version") {
        return words.size() == 2 && parse_number(words[1], d.version);
    }
    if (directive == "header-reserved") {
        return parse_bytes(words, 3, d.header_reserved.data());
    }
    if (directive == "record-reserved") {
        return parse_bytes(words, 6, record_reserved.data());
    }
    if (directive == "trailing") {
        // One byte per word after the directive. Repeated trailing lines add up, whereas a later
        // cut replaces an earlier one.
        std::vector<std::uint8_t> bytes(words.size() - 1);
        if (bytes.empty() || !parse_bytes(words, bytes.size(), bytes.data())) {
            return false;
        }
        d.trailing.append(bytes.begin(), bytes.end());
        return true;
    }
    if (directive == "cut") {
        d.cut = true;
        return words.size() == 2 && parse_number(words[1], d.cut_at);
    }
    why = "unknown directive";
    return false;
}

}  // namespace

bool build_image(std::string_view description, std::string& bytes, std::string& error) {
    Description d;
    std::array<std::uint8_t, 6> record_reserved{};
    std::size_t line_number = 0;
    while (!description.empty()) {
        const std::size_t end = description.find('\n');
        const std::string_view line = description.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 on a last line with no newline, and the
        // loop would never end.
        description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
        // Counted before blank and comment lines are skipped, so errors give the line's true place
        // in the text.
        ++line_number;
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        std::string why = "malformed";
        if (!apply_line(words, d, record_reserved, why)) {
            error = "line " + std::to_string(line_number) + ": " + why + ": " + std::string(line);
            return false;
        }
    }
    if (!d.has_count) {
        error = "no image line";
        return false;
    }
    // `bytes` is first written here, so a failed build leaves it as it was. The header is 4 + 1 +
    // 3 + 8 = 16 bytes.
    bytes = d.magic;
    bytes.push_back(static_cast<char>(d.version));
    bytes.append(d.header_reserved.begin(), d.header_reserved.end());
    append_u64_le(bytes, d.count);
    bytes += d.records;
    bytes += d.trailing;
    if (d.cut) {
        // Only ever shortens: resize to a larger size would pad the image with zeros. With "cut
        // 132", two whole records end at 112 and 20 bytes of the third remain.
        if (d.cut_at < bytes.size()) {
            bytes.resize(static_cast<std::size_t>(d.cut_at));
        }
    }
    return true;
}

bool read_file(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    // An empty file sets the fail bit on `buffer`, not on `in`, so it still returns true, with
    // empty contents.
    buffer << in.rdbuf();
    contents = buffer.str();
    return static_cast<bool>(in);
}
