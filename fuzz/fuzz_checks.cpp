/*
 * Loads the input as an image and compares the result with what the raw bytes say, using decoding
 * of its own so that an error in the loader is not repeated here. check_load covers the status,
 * the fields, the label flags and the line counts of both listings. check_round_trip turns the
 * native listing back into bytes and expects the same image and the same text from them. Both
 * return an empty string when all holds, and when the input is one that does not load as an image.
 */
#include "fuzz_checks.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "image.hpp"
#include "image_builder.hpp"
#include "listing.hpp"
#include "memory_stream.hpp"
#include "opcodes.hpp"
#include "stream_io.hpp"

using namespace orvdis;

namespace {

// Joins the bytes one at a time, so neither the machine's byte order nor the alignment of p
// matters. Eight bytes must be readable: 01 02 and six zeros give 513.
std::uint64_t u64_le(const std::uint8_t* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The status the loader must end with, worked out from the bytes alone.
int expected_status(const std::uint8_t* data, std::size_t size) {
    // The size is tested first, since the tests after it and the count below read from the header.
    if (size < header_size || std::memcmp(data, "ORV1", 4) != 0 || data[4] != 1) {
        return status_rejected;
    }
    const std::uint64_t count = u64_le(data + 8);
    // Dividing the space left by the record size avoids multiplying an unchecked count, which
    // could overflow. The division also means that bytes after the last record do not cause a
    // rejection.
    if (count > max_count || (size - header_size) / record_size < count) {
        return status_rejected;
    }
    return status_ok;
}

int load(const std::uint8_t* data, std::size_t size, Image& image) {
    std::FILE* in = open_bytes(data, size);
    // A stream that does not open says nothing about the loader, so the process ends here and no
    // fault is reported for the input.
    if (in == nullptr) {
        std::perror("fmemopen");
        std::abort();
    }
    const int status = read_image(in, image);
    std::fclose(in);
    return status;
}

std::string native_text(const Image& image) {
    std::string text;
    // A failed write gives empty text, which check_load then reports because the line count cannot
    // be right.
    if (capture_output([&](std::FILE* out) { return write_native(out, image); }, text) != 0) {
        return {};
    }
    return text;
}

// The lines of `text` that start with each of `prefixes` (an empty one
// counts every line), in one pass: at the cap the listings run to a
// million lines and more.
template <std::size_t N>
std::array<std::size_t, N> count_lines(std::string_view text,
                                       const std::array<std::string_view, N>& prefixes) {
    std::array<std::size_t, N> lines{};
    for (std::size_t pos = 0; pos < text.size();) {
        const auto* newline =
            static_cast<const char*>(std::memchr(text.data() + pos, '\n', text.size() - pos));
        // The end lies just past the newline, so the next line starts there. Text after the last
        // newline counts as a line as well: "a", a newline and "b" make two.
        const std::size_t end =
            newline == nullptr ? text.size() : static_cast<std::size_t>(newline - text.data()) + 1;
        const std::string_view line = text.substr(pos, end - pos);
        for (std::size_t i = 0; i < N; ++i) {
            lines[i] += line.starts_with(prefixes[i]) ? 1 : 0;
        }
        pos = end;
    }
    return lines;
}

// In a record the opcode is byte 0, the exponent byte 1, and the operands follow from byte 8 in
// steps of 8. The records are read without a size test, so data must already have passed
// expected_status.
std::string compare_fields(const Image& image, const std::uint8_t* data) {
    for (std::size_t j = 0; j < image.count; ++j) {
        const std::uint8_t* record = data + header_size + record_size * j;
        if (image.opcode[j] != record[0] || image.exponent[j] != record[1]) {
            return "opcode or exponent differs from the file at " + std::to_string(j);
        }
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            if (image.operands[j][slot] != static_cast<std::int64_t>(u64_le(record + 8 + 8 * slot))) {
                return "operand differs from the file at " + std::to_string(j);
            }
        }
    }
    return {};
}

// The expected flags are worked out apart from the label pass: only which
// opcodes name a target in operand 0 comes from the opcode table.
std::string check_labels(const Image& image, const Labels& labels, std::size_t& flagged) {
    std::vector<std::uint8_t> expected(image.count);
    for (std::size_t j = 0; j < image.count; ++j) {
        const std::uint8_t code = image.opcode[j];
        const std::int64_t target = image.operands[j][0];
        // The sign is tested before the cast, which would turn a negative target into a huge one.
        // A target equal to the count gets no flag: in an image of 3, a jump to 3 marks nothing.
        if (opcode_info(code).names_target && target >= 0 &&
            static_cast<std::uint64_t>(target) < image.count) {
            expected[static_cast<std::size_t>(target)] = 1;
        }
    }
    // flagged is complete only when no fault is returned. check_load needs it for the number of
    // label lines.
    flagged = 0;
    for (std::size_t j = 0; j < image.count; ++j) {
        if (labels[j] != (expected[j] != 0)) {
            return "label flag wrong at " + std::to_string(j);
        }
        flagged += labels[j] ? 1 : 0;
    }
    return {};
}

}  // namespace

// The status is settled first, because the comparisons after it read records that are there only
// when the input holds a whole image.
std::string check_load(const std::uint8_t* data, std::size_t size) {
    Image image;
    const int status = load(data, size, image);
    const int expected = expected_status(data, size);
    if (status != expected) {
        return "loader ended with status " + std::to_string(status) + ", expected " +
               std::to_string(expected);
    }
    // A rejection that was expected is a pass, and there is no image to look at further.
    if (status != status_ok) {
        return {};
    }
    if (image.count != u64_le(data + 8)) {
        return "count differs from the header";
    }
    if (std::string fault = compare_fields(image, data); !fault.empty()) {
        return fault;
    }

    if (image.labels.words == nullptr) {
        return "the loader gave an image without its label flags";
    }
    std::size_t flagged = 0;
    if (std::string fault = check_labels(image, image.labels, flagged); !fault.empty()) {
        return fault;
    }

    std::string disassembly;
    if (capture_output([&](std::FILE* out) { return write_disassembly(out, "fuzz.ovb", image); },
                       disassembly) != 0) {
        return "disassembly writer reported an error";
    }
    const std::string heading =
        "; disassembly of fuzz.ovb (" + std::to_string(image.count) + " instructions)\n";
    if (!disassembly.starts_with(heading) || !disassembly.ends_with("\n")) {
        return "disassembly heading or last line wrong";
    }
    const auto [lines, label_lines, instruction_lines] = count_lines<3>(disassembly, {"", "L", "  ["});
    // Three instructions of which one has a label make 5 lines: the heading, one label line and
    // three instruction lines.
    if (lines != image.count + 1 + flagged || label_lines != flagged || instruction_lines != image.count) {
        return "disassembly line counts disagree with the count and labels";
    }

    const std::string native = native_text(image);
    const auto [native_lines, record_lines] = count_lines<2>(native, {"", "native "});
    // The native form has two lines besides the records and none for labels, so three instructions
    // make 5 lines whatever they name.
    if (native_lines != image.count + 2 || record_lines != image.count || !native.ends_with("\n")) {
        return "native listing line counts disagree with the count";
    }
    return {};
}

// Unlike check_load, this takes a failed first load as nothing to test, without asking whether the
// failure was right.
std::string check_round_trip(const std::uint8_t* data, std::size_t size) {
    Image first;
    if (load(data, size, first) != status_ok) {
        return {};
    }
    const std::string native = native_text(first);
    std::string bytes;
    std::string error;
    if (!build_image(native, bytes, error)) {
        return "the image builder refused the native listing: " + error;
    }
    Image second;
    if (load(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), second) != status_ok) {
        return "the rebuilt image does not load";
    }
    // The counts must agree before the loop, which uses one index for the arrays of both images.
    if (second.count != first.count) {
        return "the rebuilt image has another count";
    }
    for (std::size_t j = 0; j < first.count; ++j) {
        if (first.opcode[j] != second.opcode[j] || first.exponent[j] != second.exponent[j] ||
            first.operands[j] != second.operands[j]) {
            return "the rebuilt image differs at " + std::to_string(j);
        }
    }
    if (native_text(second) != native) {
        return "the rebuilt image lists as other text";
    }
    return {};
}
