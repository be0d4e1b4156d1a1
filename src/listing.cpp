// The two listings of an Image: the disassembly, with the label lines its
// flags call for, and the native records.
#include "listing.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <new>

namespace orvdis {
namespace {

// A generous guess at a line's size, heading and label lines included,
// for sizing a listing's block: past some 2,700 instructions every listing
// gets the whole block.
constexpr std::uint64_t line_size_guess = 48;

// A listing's block: the image's spare room where it has one and no other
// listing holds it, else a block of its own of `wanted` bytes. The claim
// is the room's first word, taken and given back atomically, so that
// listings of one image may run in several threads, or one inside
// another's sink, each with a block of its own.
class ListingBlock {
public:
    ListingBlock(const Image& image, std::size_t wanted) noexcept {
        static_assert(spare_size == TextOut::capacity, "the spare room holds a whole block");
        static_assert(spare_claim >= sizeof(std::atomic<std::uint32_t>) &&
                          spare_claim % alignof(std::atomic<std::uint32_t>) == 0,
                      "a claim word before the room");
        if (image.spare != nullptr && claim_of(image.spare).exchange(1, std::memory_order_acquire) == 0) {
            claimed_ = image.spare;
            data_ = reinterpret_cast<char*>(image.spare + spare_claim);
            size_ = spare_size;
        } else if (take_out_block(own_, wanted)) {
            data_ = own_.data();
            size_ = wanted;
        }
    }
    ~ListingBlock() {
        if (claimed_ != nullptr) {
            claim_of(claimed_).store(0, std::memory_order_release);
        }
    }
    ListingBlock(const ListingBlock&) = delete;
    ListingBlock& operator=(const ListingBlock&) = delete;

    // Null when no block could be had.
    [[nodiscard]] char* data() const noexcept { return data_; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

private:
    static std::atomic<std::uint32_t>& claim_of(unsigned char* spare) noexcept {
        return *std::launder(reinterpret_cast<std::atomic<std::uint32_t>*>(spare));
    }

    unsigned char* claimed_ = nullptr;
    OutBlock own_;
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// What an instruction line holds after "] ", up to its operands: the
// mnemonic and what its shape puts before operand 0, or "op<code> ?" for a
// code without one, and what follows it. Made once for every byte from
// OPNAME, so the writer copies the text whole and reads the rest off one
// row, whatever the code.
struct LineStart {
    std::array<char, 12> text;
    std::uint8_t size;
    bool shows_operand;   // operand 0 follows the text
    bool shows_exponent;  // then " 2^" and the exponent: push
    bool shows_more;      // then further operands: the rare shapes
};

constexpr std::string_view shape_lead(Shape shape) {
    switch (shape) {
        case Shape::unknown:
            return " ?";
        case Shape::bare:
            return "";
        case Shape::target:
            return " L";
        case Shape::variable:
            return " v";
        case Shape::values:
        case Shape::push:
        case Shape::budget:
            break;
    }
    return " ";
}

constexpr LineStart line_start(std::uint8_t code) {
    const Opcode& op = opcode_info(code);
    LineStart start{};
    std::size_t size = 0;
    const auto append = [&](std::string_view s) {
        for (const char c : s) {
            start.text[size++] = c;
        }
    };
    if (op.shape == Shape::unknown) {
        const decimal::ShortText& number = decimal::short_texts[code];
        append("op");
        append({number.digits.data(), number.size});
    } else {
        append(op.mnemonic);
    }
    append(shape_lead(op.shape));
    start.size = static_cast<std::uint8_t>(size);
    start.shows_operand = op.shown != 0;
    start.shows_exponent = op.shape == Shape::push;
    start.shows_more = op.shown > 1;
    return start;
}

// The shapes whose lines show more than operand 0, each with its own text
// in write_more_operands. A row of OPNAME with a shape not named here
// stops the build, rather than printing its line in another shape's form.
constexpr bool writes_more_operands(Shape shape) {
    return shape == Shape::values || shape == Shape::budget;
}

static_assert(
    [] {
        for (const Opcode& op : OPNAME) {
            if (op.shown > 1 && !writes_more_operands(op.shape)) {
                return false;
            }
        }
        return true;
    }(),
    "every shape with more than one operand has its text in write_more_operands");

// Operands 1 onwards, for the few shapes that show them; inlined, as a
// call costs more than the text it writes.
[[gnu::always_inline]] inline void write_more_operands(TextOut& out, const Opcode& op,
                                                       const Operands& operands) {
    if (op.shape == Shape::budget) {
        out.short_text(" budget=");
        out.number(operands[1]);
        return;
    }
    for (std::size_t slot = 1; slot < op.shown; ++slot) {
        out.put(' ');
        out.number(operands[slot]);
    }
}

constexpr std::array<LineStart, 256> make_line_starts() {
    std::array<LineStart, 256> starts{};
    for (std::size_t code = 0; code != starts.size(); ++code) {
        starts[code] = line_start(static_cast<std::uint8_t>(code));
    }
    return starts;
}

constexpr std::array<LineStart, 256> line_starts = make_line_starts();

// An instruction line: "  [", the index, "] ", the line start, then what
// the shape shows. Opcodes come in no order a branch predictor could
// follow, so the common parts, operand 0 and push's exponent, are written
// on every line and kept only where the shape shows them; the shapes with
// more operands, a few lines in a hundred, take the one branch. Inlined
// into the disassembly's loop, where its fields stay in registers, though
// write_line calls it too.
[[gnu::always_inline]] inline void write_after_index(TextOut& out, std::uint8_t code, std::uint8_t exponent,
                                                     const Operands& operands) {
    const LineStart& start = line_starts[code];
    out.short_text({start.text.data(), start.size}, sizeof start.text);
    char* mark = out.mark();
    out.number(operands[0]);
    out.keep_if(start.shows_operand, mark);
    mark = out.mark();
    out.short_text(" 2^");
    out.number(exponent);
    out.keep_if(start.shows_exponent, mark);
    if (start.shows_more) [[unlikely]] {
        write_more_operands(out, opcode_info(code), operands);
    }
    out.put('\n');
}

[[gnu::always_inline]] inline void write_instruction(TextOut& out, const IndexCounter& j, std::uint8_t code,
                                                     std::uint8_t exponent, const Operands& operands) {
    out.short_text("  [");
    out.index(j);
    out.short_text("] ");
    write_after_index(out, code, exponent, operands);
}

// A diff's index mark: the index as the lines show it, "[ 12]", and when
// the instruction moved, where it went, "[ 12>13]".
void write_mark(TextOut& out, std::size_t old_index, std::size_t j) {
    out.put('[');
    out.index(IndexCounter(old_index));
    if (old_index != j) {
        out.put('>');
        out.number(j);
    }
    out.put(']');
}

// A native listing's record line, "native OP EXP A B C D E".
[[gnu::always_inline]] inline void write_native_record(TextOut& out, std::uint8_t code, std::uint8_t exponent,
                                                       const Operands& values) {
    out.short_text("native ");
    out.number(code);
    out.put(' ');
    out.number(exponent);
    out.put(' ');
    out.number(values[0]);
    // Most instructions use operand 0 at most, and compiled programs
    // leave the other slots zero: their text is then one copy.
    if ((values[1] | values[2] | values[3] | values[4]) == 0) {
        out.short_text(" 0 0 0 0\n");
        return;
    }
    for (std::size_t slot = 1; slot < operand_slots; ++slot) {
        out.put(' ');
        out.number(values[slot]);
    }
    out.put('\n');
}

}  // namespace

// A line-buffered stream may take a block and then fail to flush it, which
// fwrite does not report: its error flag tells.
int write_to_stream(void* stream, const char* bytes, std::size_t size) noexcept {
    auto* const out = static_cast<std::FILE*>(stream);
    errno = 0;
    if (std::fwrite(bytes, 1, size, out) != size || std::ferror(out)) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

int write_disassembly(Sink sink, std::string_view path, const Image& image) {
    const ListingBlock block(image, block_size(path.size() + image.count * line_size_guess));
    if (block.data() == nullptr) {
        return ENOMEM;
    }
    TextOut out(block.data(), block.size(), sink);
    out.text("; disassembly of ");
    out.text(path);
    out.start_line();
    out.short_text(" (");
    out.number(image.count);
    out.short_text(" instructions)\n");
    // Taken out of the image once: the text is written through char
    // pointers, which may alias anything, so fields read in the loop would
    // be loaded afresh for every line.
    const std::size_t count = image.count;
    const std::uint8_t* const opcode = image.opcode;
    const std::uint8_t* const exponent = image.exponent;
    const Operands* const operands = image.operands;
    IndexCounter index;
    // The flags of the next lines, lowest first: a word of them is
    // fetched every 64 lines.
    std::uint64_t flags = 0;
    for (std::size_t j = 0; j < count; ++j, index.next(), flags >>= 1) {
        out.start_line();
        if (j % 64 == 0) {
            flags = image.labels.word_of(j);
        }
        if ((flags & 1) != 0) [[unlikely]] {
            out.put('L');
            out.number(j);
            out.short_text(":\n");
        }
        write_instruction(out, index, opcode[j], exponent[j], operands[j]);
    }
    return out.finish();
}

int write_native(Sink sink, const Image& image) {
    const ListingBlock block(image, block_size(image.count * line_size_guess));
    if (block.data() == nullptr) {
        return ENOMEM;
    }
    TextOut out(block.data(), block.size(), sink);
    out.text("# Canonical Orvane compiler source. The numeric records are the quine fixed point.\n");
    out.start_line();
    out.short_text("image ");
    out.number(image.count);
    out.put('\n');
    // Taken out of the image once, as in the disassembly.
    const std::size_t count = image.count;
    const std::uint8_t* const opcode = image.opcode;
    const std::uint8_t* const exponent = image.exponent;
    const Operands* const operands = image.operands;
    for (std::size_t j = 0; j < count; ++j) {
        out.start_line();
        write_native_record(out, opcode[j], exponent[j], operands[j]);
    }
    return out.finish();
}

// The line is written into a block of exactly one line's room, which it
// never outgrows: the sink is never called.
std::size_t write_line(const Image& image, std::size_t j, char (&line)[TextOut::line_room]) noexcept {
    TextOut out(line, sizeof line, Sink{});
    write_instruction(out, IndexCounter(j), image.opcode[j], image.exponent[j], image.operands[j]);
    return out.used() - 1;
}

std::size_t write_line(const Image& image, std::size_t old_index, std::size_t j,
                       char (&line)[TextOut::line_room]) noexcept {
    TextOut out(line, sizeof line, Sink{});
    out.short_text("  ");
    write_mark(out, old_index, j);
    out.put(' ');
    write_after_index(out, image.opcode[j], image.exponent[j], image.operands[j]);
    return out.used() - 1;
}

std::size_t write_native_line(const Image& image, std::size_t old_index, std::size_t j,
                              char (&line)[TextOut::line_room]) noexcept {
    TextOut out(line, sizeof line, Sink{});
    write_mark(out, old_index, j);
    out.put(' ');
    write_native_record(out, image.opcode[j], image.exponent[j], image.operands[j]);
    return out.used() - 1;
}

}  // namespace orvdis
