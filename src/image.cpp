// Reading an image file: the header's checks, then the records, a batch
// at a time, into the arrays of an Image.
#include "image.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "opcodes.hpp"

namespace orvdis {
namespace {

// Assembled byte by byte so that neither the host's byte order nor the
// alignment of the buffer matters; compilers fold this into one load.
std::uint64_t read_u64_le(const unsigned char* p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

[[nodiscard]] int fail(LoadFault& fault, Fault why, std::size_t truncated_at = 0) noexcept {
    fault.fault = why;
    fault.truncated_at = truncated_at;
    return status_of(why);
}

// The next `size` bytes of the source, or as many as there are: read into
// `room` from a stream, and where they lie from bytes in memory, which
// need no copy. Sets `got` to how many. fread delivers fewer bytes than
// asked only at end of file or on a read error, however the bytes trickle
// in. One thread owns the stream, so the unlocked read is safe.
const unsigned char* next_bytes(ByteSource& source, unsigned char* room, std::size_t size,
                                std::size_t& got) noexcept {
    if (source.stream != nullptr) {
        got = fread_unlocked(room, 1, size, source.stream);
        return room;
    }
    const unsigned char* const at = source.bytes;
    got = std::min(size, source.size);
    source.bytes += got;
    source.size -= got;
    return at;
}

[[nodiscard]] bool header_is_valid(const unsigned char* header) {
    return std::memcmp(header, "ORV1", 4) == 0 && header[4] == 1;
}

// Words of label flags for `count` instructions: one at least.
std::size_t label_words(std::size_t count) noexcept {
    return count == 0 ? 1 : (count + Labels::word_bits - 1) / Labels::word_bits;
}

// The three arrays share one block: operands first for their alignment,
// then the opcode and exponent bytes, and then, `with_labels`, the label
// flags, so that a load maps and populates its memory in one call. An
// empty image still gets one entry each. Sanitizer builds leave a poisoned
// gap after each array, as after the block's end, so that a step past any
// of them is reported.
[[nodiscard]] bool take_image_memory(Image& image, std::size_t count, bool with_labels, Hold hold) noexcept {
    const std::size_t entries = count == 0 ? 1 : count;
    const std::size_t opcode_at = Pages::after_gap(entries * sizeof(Operands));
    const std::size_t exponent_at = Pages::after_gap(opcode_at + entries);
    const std::size_t arrays_size = Pages::after_gap(exponent_at + entries);
    const std::size_t labels_at = round_up(arrays_size, sizeof(std::uint64_t));
    const std::size_t size =
        with_labels ? labels_at + label_words(count) * sizeof(std::uint64_t) : arrays_size;
    if (!take_pages(image.memory, size, hold)) {
        return false;
    }
    unsigned char* const start = image.memory.data();
    image.operands = reinterpret_cast<Operands*>(start);
    image.opcode = start + opcode_at;
    image.exponent = start + exponent_at;
    const std::size_t operands_end = entries * sizeof(Operands);
    image.memory.poison(operands_end, opcode_at - operands_end);
    image.memory.poison(opcode_at + entries, exponent_at - opcode_at - entries);
    if (with_labels) {
        image.memory.poison(exponent_at + entries, labels_at - exponent_at - entries);
        image.labels.words = reinterpret_cast<std::uint64_t*>(start + labels_at);
    }
    // Only memory held briefly and rounded up to whole huge pages has room
    // past the arrays and flags for a listing's block: any other block
    // ends within a page of them.
    const std::size_t spare_at = round_up(Pages::past_guard(size), spare_claim);
    if (image.memory.length() >= spare_at + spare_claim + spare_size) {
        image.spare = start + spare_at;
        new (image.spare) std::atomic<std::uint32_t>(0);
    }
    image.count = count;
    return true;
}

// The arrays, with the label flags where the memory for both can be had.
// Where it cannot, the arrays alone: the flags are then taken on their own
// (and their "oom" comes after the records are read, as the caller says).
[[nodiscard]] bool take_arrays(Image& image, std::size_t count, Hold hold) noexcept {
    return take_image_memory(image, count, true, hold) || take_image_memory(image, count, false, hold);
}

// Stores `records` whole records from `from` as instructions j onwards,
// flagging their targets when the image has its flags. The records may lie
// in the operand array itself, at or after where instruction j's operands
// go (see read_image): each record is taken whole into locals before any
// of it is stored, and its 40 bytes of operands then land no further on
// than its own 48 bytes, so nothing is overwritten before it is read.
void store_records(Image& image, std::size_t j, const unsigned char* from, std::size_t records) {
    std::uint8_t* const opcode = image.opcode + j;
    std::uint8_t* const exponent = image.exponent + j;
    Operands* const operands = image.operands + j;
    const bool marking = image.labels.words != nullptr;
    // Taken out of the image once: the byte stores below may alias it.
    const std::size_t count = image.count;
    for (std::size_t i = 0; i < records; ++i) {
        const unsigned char* const record = from + i * record_size;
        const std::uint8_t code = record[0];
        const std::uint8_t power = record[1];
        Operands values;
        for (std::size_t slot = 0; slot < operand_slots; ++slot) {
            values[slot] = static_cast<std::int64_t>(read_u64_le(record + 8 + 8 * slot));
        }
        opcode[i] = code;
        exponent[i] = power;
        operands[i] = values;
        if (marking && names_label(code, values[0], count)) {
            image.labels.set(static_cast<std::size_t>(values[0]));
        }
    }
}

// Fewer records than this left, and they are read into a buffer on the
// stack rather than into the operand array: its free end holds only 5/6
// of them as records (48 bytes each against 40), down to none of the last.
constexpr std::size_t in_place_from = 32;

// Where the arrays are on small pages, those of this size or more (2 MB:
// some 52,000 instructions) are read through a block of their own. There
// the kernel's read is what first writes each page of the array, which
// measured dearer than the store loop doing it: 1.3x the whole run at
// 1,000,000 instructions with huge pages refused. Below that size the
// block's own pages would cost more; on huge pages nothing is saved.
constexpr std::size_t through_block_from = std::size_t{2} << 20;

// How many records from j on, of `count`, are read next, and where they
// go: into `block` where the load has one, a batch at a time; else into
// the operand array's free end from instruction j's operands on, as many
// as fit there whole, at most a batch, and the last ones, fewer than
// in_place_from, into `tail`.
//
// Records converted forward from where they were read never overwrite one
// not yet read: record j + i lies at 40 j + 48 i and its operands go to
// 40 (j + i), before it. The records, 48 bytes each, must end by the
// array's end, 40 bytes an instruction: at most 5/6 of those left.
unsigned char* room_for_records(const Image& image, std::size_t j, const Pages& block, unsigned char* tail,
                                std::size_t& records) {
    const std::size_t left = image.count - j;
    if (block.data() != nullptr) {
        records = std::min(batch_records, left);
        return block.data();
    }
    if (left < in_place_from) {
        records = left;
        return tail;
    }
    records = std::min(batch_records, left * sizeof(Operands) / record_size);
    return reinterpret_cast<unsigned char*>(image.operands + j);
}

}  // namespace

bool take_labels(Labels& labels, std::size_t count) noexcept {
    if (!take_pages(labels.memory, label_words(count) * sizeof(std::uint64_t))) {
        return false;
    }
    labels.words = reinterpret_cast<std::uint64_t*>(labels.memory.data());
    return true;
}

namespace {

// The label pass of its own, over fresh flags (pages come zeroed): for an
// image made from its fields.
void flag_targets(Image& image) noexcept {
    for (std::size_t j = 0; j < image.count; ++j) {
        const std::int64_t target = image.operands[j][0];
        if (names_label(image.opcode[j], target, image.count)) {
            image.labels.set(static_cast<std::size_t>(target));
        }
    }
}

// What each fault gives, in the order of Fault: the exit status, and the
// fixed text of the message ("truncated at J" is made; an unopenable path
// has the system's).
struct FaultRow {
    int status;
    const char* text;
};

constexpr FaultRow fault_rows[] = {
    {status_ok, ""},
    {status_fault, ""},
    {status_rejected, "invalid ORV1 bytecode"},
    {status_rejected, "count too large"},
    {status_fault, "oom"},
    {status_rejected, ""},
};
static_assert(std::size(fault_rows) == static_cast<std::size_t>(Fault::truncated) + 1,
              "a row for every fault");

}  // namespace

int status_of(Fault fault) noexcept {
    return fault_rows[static_cast<std::size_t>(fault)].status;
}

const char* describe(const LoadFault& fault, char (&text)[32]) noexcept {
    if (fault.fault == Fault::truncated) {
        std::snprintf(text, sizeof text, "truncated at %zu", fault.truncated_at);
        return text;
    }
    return fault_rows[static_cast<std::size_t>(fault.fault)].text;
}

int read_image(ByteSource& source, Image& image, LoadFault& fault, Hold hold) noexcept {
    unsigned char header_room[header_size];
    std::size_t got = 0;
    const unsigned char* const header = next_bytes(source, header_room, header_size, got);
    if (got != header_size || !header_is_valid(header)) {
        return fail(fault, Fault::invalid);
    }
    // The cap is checked before anything is allocated for the count.
    const std::uint64_t claimed = read_u64_le(header + 8);
    if (claimed > max_count) {
        return fail(fault, Fault::too_large);
    }
    const auto count = static_cast<std::size_t>(claimed);
    Image loaded;
    // The block, where the arrays call for one, is taken after them, so
    // that every "oom" of the load comes before its first record is read;
    // it is the load's alone, and goes when the load ends.
    Pages block;
    if (!take_arrays(loaded, count, hold) ||
        (count * sizeof(Operands) >= through_block_from && !loaded.memory.in_huge_pages() &&
         !take_pages(block, batch_records * record_size))) {
        return fail(fault, Fault::oom);
    }
    // The label flags, had before the first record is read so that each
    // target is flagged as its record is stored, with no pass over the
    // image afterwards: with the arrays, or else on their own. Memory for
    // them is not yet a fault: without them the records are read all the
    // same, so that their "oom" comes after any "truncated at j". Nothing
    // is given back in between, so they are not asked for again.
    if (loaded.labels.words == nullptr) {
        static_cast<void>(take_labels(loaded.labels, count));
    }
    // Records of a smaller image are read into the operand array itself,
    // where their operands are about to go, so that its load takes no
    // memory of its own for them; a short read ends the image: its whole
    // records are the last ones there are.
    static_assert(sizeof(Operands) < record_size, "operands held in less room than their records");
    unsigned char tail[in_place_from * record_size];
    for (std::size_t j = 0; j < count;) {
        std::size_t records = 0;
        unsigned char* const room = room_for_records(loaded, j, block, tail, records);
        const unsigned char* const from = next_bytes(source, room, records * record_size, got);
        if (got != records * record_size) {
            return fail(fault, Fault::truncated, j + got / record_size);
        }
        store_records(loaded, j, from, records);
        j += records;
    }
    if (loaded.labels.words == nullptr) {
        return fail(fault, Fault::oom);
    }
    image = std::move(loaded);
    return status_ok;
}

int load_image(const char* path, Image& image, LoadFault& fault, Hold hold) noexcept {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) {
        fault.error_number = errno;
        return fail(fault, Fault::unopenable);
    }
    // Batches are read straight into the image's operand array: a stream
    // buffer would only add a read call and a copy for each batch's last
    // bytes.
    std::setvbuf(in, nullptr, _IONBF, 0);
    ByteSource source{in};
    const int status = read_image(source, image, fault, hold);
    std::fclose(in);
    return status;
}

int image_from_fields(std::uint64_t count, const std::uint8_t* opcode, const std::uint8_t* exponent,
                      const std::int64_t* operands, Image& image, LoadFault& fault) noexcept {
    if (count > max_count) {
        return fail(fault, Fault::too_large);
    }
    Image made;
    // The flags come with the arrays or not at all: there are no records
    // to read between the two, and so no fault to come before their "oom".
    if (!take_image_memory(made, static_cast<std::size_t>(count), true, Hold::long_lived)) {
        return fail(fault, Fault::oom);
    }
    static_assert(sizeof(Operands) == operand_slots * sizeof(std::int64_t),
                  "operands packed, slot after slot");
    // The arrays may come from anywhere: copied, so that nothing is shared
    // with the caller. No bytes, no pointers needed.
    if (made.count != 0) {
        std::memcpy(made.opcode, opcode, made.count);
        std::memcpy(made.exponent, exponent, made.count);
        std::memcpy(made.operands, operands, made.count * sizeof(Operands));
    }
    flag_targets(made);
    image = std::move(made);
    return status_ok;
}

}  // namespace orvdis
