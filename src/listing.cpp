#include "listing.hpp"

#include <new>

#include "text_out.hpp"

namespace {

void write_instruction(TextOut& out, std::uint64_t j, std::uint8_t code, std::uint8_t exponent,
                       const Operands& operands) {
    const Opcode& op = opcode_info(code);
    out.word("  [");
    out.index(j);
    out.word("] ");
    if (op.shape == Shape::unknown) {
        out.word("op");
        out.number(code);
        out.word(" ?\n");
        return;
    }
    out.word(op.mnemonic);
    switch (op.shape) {
        case Shape::unknown:
        case Shape::bare:
            break;
        case Shape::values:
            for (std::size_t slot = 0; slot < op.shown; ++slot) {
                out.put(' ');
                out.number(operands[slot]);
            }
            break;
        case Shape::push:
            out.put(' ');
            out.number(operands[0]);
            out.word(" 2^");
            out.number(exponent);
            break;
        case Shape::target:
            out.word(" L");
            out.number(operands[0]);
            break;
        case Shape::variable:
            out.word(" v");
            out.number(operands[0]);
            break;
        case Shape::budget:
            out.put(' ');
            out.number(operands[0]);
            out.word(" budget=");
            out.number(operands[1]);
            break;
    }
    out.put('\n');
}

}  // namespace

int mark_labels(const Image& image, Labels& labels) {
    try {
        labels.reset(new bool[image.count == 0 ? 1 : image.count]());
    } catch (const std::bad_alloc&) {
        std::fputs("oom\n", stderr);
        return status_fault;
    }
    // Operand 0 is read only for jumps and calls, too sparsely for the
    // hardware to see a stream: on a large image each read waited on memory
    // and the pass took three times as long. So it is fetched ahead.
    constexpr std::uint64_t fetch_ahead = 64;
    for (std::uint64_t j = 0; j < image.count; ++j) {
        if (j + fetch_ahead < image.count) {
            __builtin_prefetch(&image.operands[j + fetch_ahead]);
        }
        if (opcode_info(image.opcode[j]).names_target) {
            // Test the sign before the conversion, so that negative targets
            // cannot wrap into range.
            const std::int64_t target = image.operands[j][0];
            if (target >= 0 && static_cast<std::uint64_t>(target) < image.count) {
                labels[static_cast<std::size_t>(target)] = true;
            }
        }
    }
    return status_ok;
}

int write_disassembly(std::FILE* out_stream, std::string_view path, const Image& image,
                      const Labels& labels) {
    TextOut out(out_stream);
    out.text("; disassembly of ");
    out.text(path);
    out.start_line();
    out.word(" (");
    out.number(image.count);
    out.word(" instructions)\n");
    for (std::uint64_t j = 0; j < image.count; ++j) {
        out.start_line();
        if (labels[j]) {
            out.put('L');
            out.number(j);
            out.word(":\n");
        }
        write_instruction(out, j, image.opcode[j], image.exponent[j], image.operands[j]);
    }
    return out.finish();
}

int write_native(std::FILE* out_stream, const Image& image) {
    TextOut out(out_stream);
    out.text("# Canonical Orvane compiler source. The numeric records are the quine fixed point.\n");
    out.start_line();
    out.word("image ");
    out.number(image.count);
    out.put('\n');
    for (std::uint64_t j = 0; j < image.count; ++j) {
        out.start_line();
        out.word("native ");
        out.number(image.opcode[j]);
        out.put(' ');
        out.number(image.exponent[j]);
        for (const std::int64_t operand : image.operands[j]) {
            out.put(' ');
            out.number(operand);
        }
        out.put('\n');
    }
    return out.finish();
}

static_assert(
    [] {
        for (const Opcode& op : OPNAME) {
            if (op.names_target != (op.shape == Shape::target)) {
                return false;
            }
        }
        return true;
    }(),
    "exactly the target-shaped opcodes name a target");
