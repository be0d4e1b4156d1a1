// Bench-only yardstick, never installed: orvdis written the obvious way,
// with one fread per record and one fprintf per line. bench/run checks
// that it writes the same bytes as orvdis and times the two side by side.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "listing.hpp"

using namespace orvdis;

namespace {

// Parallel arrays: entry j of each one belongs to instruction j, and count says how many entries
// hold data.
struct Loaded {
    std::uint64_t count = 0;
    std::uint8_t* opcode = nullptr;
    std::uint8_t* exponent = nullptr;
    std::int64_t (*operands)[operand_slots] = nullptr;
};

// Reads exactly eight bytes, lowest address least significant, whatever the host's own byte order.
// It starts at the highest byte and shifts down: 2C 01 followed by six zero bytes gives 0x12C,
// which is 300.
std::uint64_t little_endian(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int byte = 7; byte >= 0; --byte) {
        value = value << 8 | p[byte];
    }
    return value;
}

// Returns 0 when the image is filled, 1 when the file cannot be opened or memory runs out, and 2
// when the content is rejected; main hands the value on as the exit status. Each failure after the
// open closes the file first.
int load(const char* path, Loaded& image) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        std::perror(path);
        return 1;
    }
    // Bytes 0 to 3 are the magic, byte 4 must be 1, and the count sits in bytes 8 to 15. Bytes 5
    // to 7 are not looked at.
    unsigned char header[16];
    if (std::fread(header, 1, 16, in) != 16 || std::memcmp(header, "ORV1", 4) != 0 || header[4] != 1) {
        std::fputs("invalid ORV1 bytecode\n", stderr);
        std::fclose(in);
        return 2;
    }
    const std::uint64_t count = little_endian(header + 8);
    // Checked before anything is allocated, so the header alone cannot ask for huge arrays.
    // Exactly 1,000,000 still passes.
    if (count > 1'000'000) {
        std::fputs("count too large\n", stderr);
        std::fclose(in);
        return 2;
    }
    // An empty image still gets arrays of one entry, so the pointers are not null after a
    // successful load.
    const std::size_t entries = count == 0 ? 1 : count;
    try {
        image.opcode = new std::uint8_t[entries];
        image.exponent = new std::uint8_t[entries];
        image.operands = new std::int64_t[entries][operand_slots];
    } catch (const std::bad_alloc&) {
        std::fputs("oom\n", stderr);
        std::fclose(in);
        return 1;
    }
    image.count = count;
    for (std::uint64_t j = 0; j < count; ++j) {
        // The record's size written out, as the obvious reader would: the
        // yardstick is kept apart from the loader on purpose.
        unsigned char record[48];
        // j is the number of whole records read before the short one: a header followed by 100
        // bytes reports "truncated at 2", as 2 * 48 = 96 bytes fit and 4 are left over.
        if (std::fread(record, 1, 48, in) != 48) {
            std::fprintf(stderr, "truncated at %" PRIu64 "\n", j);
            std::fclose(in);
            return 2;
        }
        image.opcode[j] = record[0];
        image.exponent[j] = record[1];
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            // Operands start at byte 8 of the record, so slot 0 is bytes 8 to 15 and slot 4 is
            // bytes 40 to 47, the record's last. The cast keeps the bit pattern, which turns eight
            // FF bytes into -1.
            image.operands[j][slot] = static_cast<std::int64_t>(little_endian(record + 8 + 8 * slot));
        }
    }
    std::fclose(in);
    return 0;
}

// Needs one flag in labels for each instruction. The index is padded to three columns and grows
// beyond that, so 7 prints as "[  7]" and 1234 as "[1234]".
void write_disassembly(std::FILE* out, const char* path, const Loaded& image, const bool* labels) {
    std::fprintf(out, "; disassembly of %s (%" PRIu64 " instructions)\n", path, image.count);
    for (std::uint64_t j = 0; j < image.count; ++j) {
        if (labels[j]) {
            std::fprintf(out, "L%" PRIu64 ":\n", j);
        }
        const Opcode& op = opcode_info(image.opcode[j]);
        const char* name = op.mnemonic.data();  // the table holds string literals
        const std::int64_t* a = image.operands[j];
        switch (op.shape) {
            case Shape::unknown:
                // With no mnemonic to print, the raw code stands in for it. The conversion to
                // unsigned gives %u the type it expects, as a byte would otherwise be passed as
                // int.
                std::fprintf(out, "  [%3" PRIu64 "] op%u ?\n", j, unsigned{image.opcode[j]});
                break;
            case Shape::bare:
                std::fprintf(out, "  [%3" PRIu64 "] %s\n", j, name);
                break;
            case Shape::values:
                // Only 1 and 3 shown operands have a format of their own; every other number falls
                // through to the line that prints all five slots.
                if (op.shown == 1) {
                    std::fprintf(out, "  [%3" PRIu64 "] %s %" PRId64 "\n", j, name, a[0]);
                } else if (op.shown == 3) {
                    std::fprintf(out, "  [%3" PRIu64 "] %s %" PRId64 " %" PRId64 " %" PRId64 "\n", j, name,
                                 a[0], a[1], a[2]);
                } else {
                    std::fprintf(out,
                                 "  [%3" PRIu64 "] %s %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64
                                 " %" PRId64 "\n",
                                 j, name, a[0], a[1], a[2], a[3], a[4]);
                }
                break;
            case Shape::push:
                std::fprintf(out, "  [%3" PRIu64 "] %s %" PRId64 " 2^%u\n", j, name, a[0],
                             unsigned{image.exponent[j]});
                break;
            case Shape::target:
                // The operand is printed even when it lies outside the image, where no label line
                // exists for it: a target of -1 gives "L-1".
                std::fprintf(out, "  [%3" PRIu64 "] %s L%" PRId64 "\n", j, name, a[0]);
                break;
            case Shape::variable:
                std::fprintf(out, "  [%3" PRIu64 "] %s v%" PRId64 "\n", j, name, a[0]);
                break;
            case Shape::budget:
                std::fprintf(out, "  [%3" PRIu64 "] %s %" PRId64 " budget=%" PRId64 "\n", j, name, a[0],
                             a[1]);
                break;
        }
    }
}

void write_native(std::FILE* out, const Loaded& image) {
    std::fprintf(out,
                 "# Canonical Orvane compiler source. The numeric records are the quine fixed point.\n"
                 "image %" PRIu64 "\n",
                 image.count);
    for (std::uint64_t j = 0; j < image.count; ++j) {
        const std::int64_t* a = image.operands[j];
        // All five slots and the exponent are written for every opcode, including slots that the
        // disassembly would leave out.
        std::fprintf(out, "native %u %u %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n",
                     unsigned{image.opcode[j]}, unsigned{image.exponent[j]}, a[0], a[1], a[2], a[3], a[4]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    bool native = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--native") == 0) {
            native = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            // Stepping i here consumes the file name, which would otherwise be taken for the input
            // on the next turn.
            output = argv[++i];
        } else {
            input = argv[i];
        }
    }
    if (input == nullptr) {
        std::fputs("usage: baseline <file.ovb> [--native] [--out <file>]\n", stderr);
        return 1;
    }
    Loaded image;
    if (const int status = load(input, image)) {
        return status;
    }
    bool* labels = nullptr;
    try {
        // The empty parentheses set every flag to false; without them the flags would start with
        // indeterminate values.
        labels = new bool[image.count == 0 ? 1 : image.count]();
    } catch (const std::bad_alloc&) {
        std::fputs("oom\n", stderr);
        return 1;
    }
    for (std::uint64_t j = 0; j < image.count; ++j) {
        const std::int64_t target = image.operands[j][0];
        if (opcode_info(image.opcode[j]).names_target && target >= 0 &&
            static_cast<std::uint64_t>(target) < image.count) {
            labels[target] = true;
        }
    }
    // Without --out the stream is stdout, so the error branch below is reached only with a file
    // name to report.
    std::FILE* out = output != nullptr ? std::fopen(output, "w") : stdout;
    if (out == nullptr) {
        std::perror(output);
        return 1;
    }
    if (native) {
        write_native(out, image);
    } else {
        write_disassembly(out, input, image, labels);
    }
    // Closing flushes the last buffered text, so a full disk may show up only here; for a named
    // file that failure makes the exit status 1.
    return output != nullptr && std::fclose(out) != 0 ? 1 : 0;
}
