/*
 * Encodes image files for tests from two kinds of source, which share append_header and
 * append_record. build_image reads a description: split_words cuts each line, apply_line stores
 * its effect in a Description, and the file is put together only after the last line.
 * generated_image and write_generated_image ask a callback for each record instead. Neither way
 * compares the number of records with the header's count, so images that contradict their header
 * can be built.
 */
#include "image_builder.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// The words are views into the caller's text and last only as long as it does. A carriage return
// counts as a blank, so CRLF line ends do no harm.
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
        // Blanks at the end of a line add no empty word, which lets build_image look at
        // words[0][0] once it knows there is a word.
        if (pos > start) {
            words.push_back(line.substr(start, pos - start));
        }
    }
    return words;
}

template <typename Integer>
bool parse_number(std::string_view word, Integer& value) {
    int base = 10;
    bool negative = false;
    std::string_view digits = word;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    // A bare "0x" is too short for this branch and fails as decimal, where parsing stops at the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (base == 10) {
        // Takes the whole word, sign included: from_chars accepts a minus only for signed types
        // and checks the range, so "256" fails for a byte.
        const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
        return ec == std::errc{} && end == word.data() + word.size();
    }
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return false;
    }
    if (negative) {
        if (!std::numeric_limits<Integer>::is_signed) {
            return false;
        }
        // Unsigned subtraction wraps: -0x10 becomes 0xfffffffffffffff0, which converts to -16.
        value = static_cast<Integer>(0 - magnitude);
        return true;
    }
    // For a byte, 0xff passes and 0x100 is refused. A uint64_t holds whatever was read, so it
    // never enters this branch.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) {
        // Hex may spell a signed value by its bits, as 0xffffffffffffffff for -1.
        if (!std::numeric_limits<Integer>::is_signed || sizeof(Integer) != 8) {
            return false;
        }
    }
    value = static_cast<Integer>(magnitude);
    return true;
}

// Every number in the file is little-endian, whatever the host's order.
void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        // The lowest byte goes first: 0x0102 gives 02, 01 and six zero bytes.
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

// What the lines so far have set. Records and trailing bytes are kept encoded but apart, so the
// image line may come after them.
struct Description {
    // Kept apart from the count because an image line may give 0.
    bool has_count = false;
    ImageHeader header;
    std::string records;
    std::string trailing;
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

// Needs at least one word. On false, `why` keeps the caller's "malformed" unless a closer reason
// is set. `d` may then be half changed, but build_image gives up and drops it.
bool apply_line(const std::vector<std::string_view>& words, Description& d,
                std::array<std::uint8_t, 6>& record_reserved, std::string& why) {
    const std::string_view directive = words[0];
    if (directive == "image") {
        if (d.has_count) {
            why = "a second image line";
            return false;
        }
        d.has_count = true;
        return words.size() == 2 && parse_number(words[1], d.header.count);
    }
    if (directive == "native") {
        ImageRecord record;
        // The record is encoded at once with the reserved bytes in force here, so a later
        // record-reserved line does not alter it.
        record.reserved = record_reserved;
        // Directive, opcode, exponent and five operands make 8 words, with the operands from
        // words[3] on.
        if (words.size() != 8 || !parse_number(words[1], record.opcode) ||
            !parse_number(words[2], record.exponent)) {
            return false;
        }
        for (std::size_t slot = 0; slot < record.operands.size(); ++slot) {
            if (!parse_number(words[3 + slot], record.operands[slot])) {
                return false;
            }
        }
        append_record(d.records, record);
        return true;
    }
    if (directive == "magic") {
        // The copy below writes as many characters as the word has, so any other length must be
        // refused first.
        if (words.size() != 2 || words[1].size() != 4) {
            why = "magic takes four characters";
            return false;
        }
        std::copy(words[1].begin(), words[1].end(), d.header.magic.begin());
        return true;
    }
    if (directive == "version") {
        return words.size() == 2 && parse_number(words[1], d.header.version);
    }
    if (directive == "header-reserved") {
        return parse_bytes(words, 3, d.header.reserved.data());
    }
    if (directive == "record-reserved") {
        return parse_bytes(words, 6, record_reserved.data());
    }
    if (directive == "trailing") {
        // Several trailing lines add up, whereas a later version or cut line replaces the earlier
        // one.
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
        // On a last line without a newline, npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        description.remove_prefix(end == std::string_view::npos ? description.size() : end + 1);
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
    // `bytes` is first touched here, so a failed call leaves it as it was.
    bytes.clear();
    append_header(bytes, d.header);
    bytes += d.records;
    bytes += d.trailing;
    if (d.cut) {
        // A cut past the end is ignored, since resize would pad with zeros. One record makes 16 +
        // 48 = 64 bytes, so "cut 20" keeps the header and 4 bytes of the record.
        if (d.cut_at < bytes.size()) {
            bytes.resize(static_cast<std::size_t>(d.cut_at));
        }
    }
    return true;
}

void append_header(std::string& bytes, const ImageHeader& header) {
    bytes.append(header.magic.begin(), header.magic.end());
    bytes.push_back(static_cast<char>(header.version));
    bytes.append(header.reserved.begin(), header.reserved.end());
    append_u64_le(bytes, header.count);
}

void append_record(std::string& bytes, const ImageRecord& record) {
    bytes.push_back(static_cast<char>(record.opcode));
    bytes.push_back(static_cast<char>(record.exponent));
    bytes.append(record.reserved.begin(), record.reserved.end());
    for (const std::int64_t operand : record.operands) {
        append_u64_le(bytes, static_cast<std::uint64_t>(operand));
    }
}

std::string generated_image(const ImageHeader& header, std::uint64_t records, const RecordAt& record_at) {
    std::string bytes;
    // Sized by `records`, not header.count, as the two may differ.
    bytes.reserve(image_header_bytes + static_cast<std::size_t>(records) * image_record_bytes);
    append_header(bytes, header);
    for (std::uint64_t j = 0; j < records; ++j) {
        append_record(bytes, record_at(j));
    }
    return bytes;
}

std::string generated_image(std::uint64_t count, const RecordAt& record_at) {
    // Sets only the count, which must stay the first member of ImageHeader for this to work.
    return generated_image(ImageHeader{count}, count, record_at);
}

bool write_generated_image(const std::string& path, const ImageHeader& header, std::uint64_t records,
                           const RecordAt& record_at) {
    constexpr std::size_t block = std::size_t{1} << 16;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string bytes;
    // The buffer is below one block before each append, so room for one more record means it never
    // has to grow.
    bytes.reserve(block + image_record_bytes);
    append_header(bytes, header);
    for (std::uint64_t j = 0; j < records && out; ++j) {
        append_record(bytes, record_at(j));
        if (bytes.size() >= block) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes.clear();
        }
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a late write error shows only in the test after
    // it.
    out.close();
    return static_cast<bool>(out);
}

bool read_file(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    // An empty file sets the fail bit on `buffer`, not on `in`, so it still reads as empty
    // contents and returns true.
    buffer << in.rdbuf();
    contents = buffer.str();
    return static_cast<bool>(in);
}
