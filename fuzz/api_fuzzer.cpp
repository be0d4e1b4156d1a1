// libFuzzer target over liborvdis's C interface: the input is loaded from
// memory; a loaded image is listed both ways whole, and again to a sink
// that refuses a block the input picks, which must leave a prefix of the
// whole listing; every instruction's line is formatted into a buffer of
// every size, whole and short, and must be the disassembly's line. The
// image written back out must load as the same image, and so must the
// image made from its fields; the index of sources must list exactly the
// targets inside the image, each under its target, in order.
#include <orvdis/orvdis.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "image.hpp"

namespace {

// One sink's record of a listing. calls counts the refused block too, while text holds only the
// blocks taken, so the two together show where a listing stopped.
struct Taken {
    int refuse_at = 0;  // the block refused, from 1; 0: none
    int calls = 0;
    std::string text;
};

// calls is raised before the test, so the first block is number 1 and a refuse_at of 0 matches
// none. The refused block's bytes are not appended. The nonzero return is what check_listings
// expects back from the emit call.
int take(void* context, const char* bytes, std::size_t size) {
    Taken& taken = *static_cast<Taken*>(context);
    if (++taken.calls == taken.refuse_at) {
        return EPIPE;
    }
    taken.text.append(bytes, size);
    return 0;
}

int list(const orvdis_image* image, bool native, Taken& taken) {
    return native ? orvdis_emit_native(image, take, &taken)
                  : orvdis_emit_disassembly(image, "fuzz.ovb", take, &taken);
}

// Lists the image twice in each form. The first pass takes everything and so learns the number of
// blocks, from which the outcome of the second can be worked out: with 2 blocks, a refuse_at of 2
// must end in EPIPE after 2 calls, while a refuse_at of 3 is never reached and must end in 0 after
// 2 calls.
std::string check_listings(const orvdis_image* image, int refuse_at) {
    for (const bool native : {false, true}) {
        Taken whole;
        if (list(image, native, whole) != 0) {
            return "a sink that takes every block was refused";
        }
        Taken refused{refuse_at, 0, {}};
        const int error = list(image, native, refused);
        if (error != (refuse_at != 0 && refuse_at <= whole.calls ? EPIPE : 0)) {
            return "the listing did not end with the refused block's error";
        }
        if (refused.calls != (error != 0 ? refuse_at : whole.calls)) {
            return "blocks were offered after the refused one";
        }
        // After a refusal the text must also be strictly shorter than the whole, since the refused
        // block's bytes are absent from it.
        if (whole.text.compare(0, refused.text.size(), refused.text) != 0 ||
            (error != 0 && refused.text.size() >= whole.text.size())) {
            return "a refused listing is not a prefix of the whole one";
        }
    }
    return {};
}

// The disassembly's instruction lines, label lines and heading left out.
std::vector<std::string> instruction_lines(const std::string& listing) {
    std::vector<std::string> lines;
    // The first newline ends the heading. A listing of the heading alone puts at on the end of the
    // text, so the loop does not run and no lines come back.
    std::size_t at = listing.find('\n') + 1;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\n', at);
        if (listing[at] != 'L') {
            lines.push_back(listing.substr(at, end - at));
        }
        at = end + 1;
    }
    return lines;
}

// Takes the disassembly as the reference and asks for each line alone at every buffer size from 0
// to one past its length, so both sides of the boundary between short and fitting are met.
std::string check_lines(const orvdis_image* image) {
    Taken listing;
    static_cast<void>(orvdis_emit_disassembly(image, "fuzz.ovb", take, &listing));
    const std::vector<std::string> lines = instruction_lines(listing.text);
    if (lines.size() != orvdis_count(image)) {
        return "the disassembly does not have a line for each instruction";
    }
    std::vector<char> buffer;
    for (std::uint64_t j = 0; j < lines.size(); ++j) {
        const std::string& line = lines[j];
        for (std::size_t size = 0; size <= line.size() + 1; ++size) {
            // The buffer has one byte more than the size passed on. That last byte keeps its '#'
            // unless format_line writes beyond its limit, and refilling for each size keeps text
            // of an earlier call from passing as this one's.
            buffer.assign(size + 1, '#');
            std::size_t needed = 0;
            const int status = orvdis_format_line(image, j, buffer.data(), size, &needed);
            // The terminating zero needs room too: a line of 10 characters is short at size 10 and
            // fits at 11. needed must be 10 in both cases, as it leaves the zero out.
            const bool fits = size > line.size();
            if (needed != line.size() || status != (fits ? ORVDIS_OK : ORVDIS_SHORT)) {
                return "format_line measured line " + std::to_string(j) + " wrong";
            }
            if (buffer[size] != '#') {
                return "format_line wrote past the buffer";
            }
            // A short buffer must still hold a terminated beginning of the line: size 4 keeps 3
            // characters. At size 0 there is no room even for the zero, so the text is not looked
            // at.
            const std::size_t kept = size == 0 ? 0 : (fits ? line.size() : size - 1);
            if (size != 0 && std::string(buffer.data()) != line.substr(0, kept)) {
                return "format_line's text is not the disassembly's line " + std::to_string(j);
            }
        }
    }
    // The index equal to the count is the first one out of range. An image without instructions
    // gets here with an empty buffer, which the size of 0 allows for.
    return orvdis_format_line(image, lines.size(), buffer.data(), 0, nullptr) == ORVDIS_RANGE
               ? std::string()
               : "format_line took an index at the count";
}

int append(void* context, const char* bytes, std::size_t size) {
    static_cast<std::string*>(context)->append(bytes, size);
    return 0;
}

// The same count, arrays and label flags.
bool same_image(const orvdis_image* a, const orvdis_image* b) {
    const std::uint64_t count = orvdis_count(a);
    std::size_t words = 0;
    const std::uint64_t* const flags = orvdis_label_words(a, &words);
    return count == orvdis_count(b) && flags != nullptr &&
           std::memcmp(orvdis_opcode_array(a), orvdis_opcode_array(b), count) == 0 &&
           std::memcmp(orvdis_exponent_array(a), orvdis_exponent_array(b), count) == 0 &&
           std::memcmp(orvdis_operand_array(a), orvdis_operand_array(b),
                       count * ORVDIS_OPERAND_SLOTS * sizeof(std::int64_t)) == 0 &&
           std::memcmp(flags, orvdis_label_words(b, nullptr), words * sizeof(std::uint64_t)) == 0;
}

// Writes the image out, loads those bytes and writes them again, then builds a third image from
// the field arrays. Both new images must equal the one given.
std::string check_written_out(const orvdis_image* image) {
    std::string bytes;
    if (orvdis_emit_image(image, append, &bytes) != 0) {
        return "a sink that takes every block was refused the image";
    }
    if (bytes.size() != orvdis::header_size + orvdis::record_size * orvdis_count(image)) {
        return "the image written out has the wrong size";
    }
    orvdis_image* again = nullptr;
    std::string fault;
    if (orvdis_load_bytes(bytes.data(), bytes.size(), &again) != ORVDIS_OK || !same_image(again, image)) {
        fault = "the image written out does not load as the same image";
    } else {
        // same_image sees only the count, the arrays and the flags. Comparing the two outputs byte
        // for byte also covers whatever the written form holds besides those.
        std::string twice;
        if (orvdis_emit_image(again, append, &twice) != 0 || twice != bytes) {
            fault = "the image written out is not written out as the same bytes";
        }
    }
    // The fault is kept in a variable up to here so that the handle is freed whether or not the
    // load and the comparison succeeded.
    orvdis_free(again);
    if (!fault.empty()) {
        return fault;
    }
    orvdis_image* made = nullptr;
    if (orvdis_from_fields(orvdis_count(image), orvdis_opcode_array(image), orvdis_exponent_array(image),
                           orvdis_operand_array(image), &made) != ORVDIS_OK ||
        !same_image(made, image)) {
        fault = "the image made from the fields is not the loaded image";
    }
    orvdis_free(made);
    return fault;
}

// The sources of target t are the list entries from offsets[t] up to, not including, offsets[t +
// 1]. With 3 instructions of which 0 and 2 name 1, the offsets are 0, 0, 2, 2 and the list is 0,
// 2. The walk moves the cursor of target 1 from 0 to 2, where its range ends.
std::string check_sources(const orvdis_image* image) {
    orvdis_sources* sources = nullptr;
    if (orvdis_index_sources(image, &sources) != ORVDIS_OK) {
        return "the index of sources could not be made";
    }
    const std::uint64_t count = orvdis_count(image);
    std::size_t offsets_size = 0;
    std::size_t list_size = 0;
    const std::uint32_t* const offsets = orvdis_source_offsets(sources, &offsets_size);
    const std::uint32_t* const listed_sources = orvdis_source_list(sources, &list_size);
    std::string fault;
    // The size is tested first because offsets[count] exists only when there are count + 1
    // offsets. A fault here also keeps both loops below from running, as they index by target.
    if (offsets_size != count + 1 || offsets[0] != 0 || offsets[count] != list_size) {
        fault = "the offsets do not span the list";
    }
    // Walking the instructions in order meets each target's sources in the
    // order listed: a cursor per target follows them.
    std::vector<std::uint32_t> next(offsets, offsets + offsets_size);
    std::size_t listed = 0;
    for (std::uint64_t j = 0; j < count && fault.empty(); ++j) {
        std::int64_t target = 0;
        std::uint8_t opcode = 0;
        const int status = orvdis_target(image, j, &target);
        static_cast<void>(orvdis_opcode(image, j, &opcode));
        // The two calls must agree both ways: an opcode that names a target gives one, and one
        // that does not gives ORVDIS_NO_TARGET.
        if (status != (orvdis_names_target(opcode) != 0 ? ORVDIS_OK : ORVDIS_NO_TARGET)) {
            // A target below 0, or at the count or beyond, has no range in the index, so it is
            // passed over and not added to listed.
            fault = "orvdis_target disagrees with orvdis_names_target";
        } else if (status == ORVDIS_OK && target >= 0 && static_cast<std::uint64_t>(target) < count) {
            const auto t = static_cast<std::size_t>(target);
            // The cursor is held against the end of its range before it is used to read the list,
            // so a source left out of the index is reported and not looked for in the next
            // target's range.
            if (next[t] >= offsets[t + 1] || listed_sources[next[t]] != j) {
                fault = "instruction " + std::to_string(j) + " is not listed next under its target";
            }
            ++next[t];
            ++listed;
        }
    }
    // A cursor short of its range's end means the index lists a source that the walk did not meet.
    // The label flag must be set exactly where the range is not empty.
    for (std::uint64_t t = 0; t < count && fault.empty(); ++t) {
        int label = 0;
        static_cast<void>(orvdis_has_label(image, t, &label));
        if (next[t] != offsets[t + 1] || (label == 1) != (offsets[t] != offsets[t + 1])) {
            fault = "the sources of " + std::to_string(t) + " are not the instructions naming it";
        }
    }
    if (fault.empty() && listed != list_size) {
        fault = "the list holds more than the targets";
    }
    orvdis_free_sources(sources);
    return fault;
}

// Runs the checks one after another and stops at the first fault, so a later check can build on
// what an earlier one has shown. Each exit passes the one orvdis_free at the end.
std::string check(const std::uint8_t* data, std::size_t size) {
    orvdis_image* image = nullptr;
    const int status = orvdis_load_bytes(data, size, &image);
    std::string fault;
    if (status == ORVDIS_OK) {
        // The input's last byte picks the refused block: none, or one of
        // the first three.
        const int refuse_at = size == 0 ? 0 : data[size - 1] % 4;
        fault = check_listings(image, refuse_at);
        if (fault.empty()) {
            fault = check_lines(image);
        }
        if (fault.empty()) {
            fault = check_written_out(image);
        }
        if (fault.empty()) {
            fault = check_sources(image);
        }
    } else if (status != ORVDIS_REJECTED || image == nullptr || orvdis_count(image) != 0) {
        // A load that fails must be a rejection, and must still give a handle, one that counts 0
        // instructions.
        fault = "a load from memory ended with neither an image nor a rejection";
    }
    orvdis_free(image);
    return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return stop_on_fault(check(data, size));
}
