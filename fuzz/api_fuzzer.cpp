// libFuzzer target over liborvdis's C interface: the input is loaded from
// memory; a loaded image is listed both ways whole, and again to a sink
// that refuses a block the input picks, which must leave a prefix of the
// whole listing; every instruction's line is formatted into a buffer of
// every size, whole and short, and must be the disassembly's line.
#include <orvdis/orvdis.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_target.hpp"

namespace {

struct Taken {
    int refuse_at = 0;  // the block refused, from 1; 0: none
    int calls = 0;
    std::string text;
};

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

std::string check_listings(const orvdis_image* image, int refuse_at) {
    for (const bool native : {false, true}) {
        Taken whole;
        if (list(image, native, whole) != 0) {
            return "a sink that takes every block was refused";
        }
        Taken refused{refuse_at};
        const int error = list(image, native, refused);
        if (error != (refuse_at != 0 && refuse_at <= whole.calls ? EPIPE : 0)) {
            return "the listing did not end with the refused block's error";
        }
        if (refused.calls != (error != 0 ? refuse_at : whole.calls)) {
            return "blocks were offered after the refused one";
        }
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
            buffer.assign(size + 1, '#');
            std::size_t needed = 0;
            const int status = orvdis_format_line(image, j, buffer.data(), size, &needed);
            const bool fits = size > line.size();
            if (needed != line.size() || status != (fits ? ORVDIS_OK : ORVDIS_SHORT)) {
                return "format_line measured line " + std::to_string(j) + " wrong";
            }
            if (buffer[size] != '#') {
                return "format_line wrote past the buffer";
            }
            const std::size_t kept = size == 0 ? 0 : (fits ? line.size() : size - 1);
            if (size != 0 && std::string(buffer.data()) != line.substr(0, kept)) {
                return "format_line's text is not the disassembly's line " + std::to_string(j);
            }
        }
    }
    return orvdis_format_line(image, lines.size(), buffer.data(), 0, nullptr) == ORVDIS_RANGE
               ? std::string()
               : "format_line took an index at the count";
}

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
    } else if (status != ORVDIS_REJECTED || image == nullptr || orvdis_count(image) != 0) {
        fault = "a load from memory ended with neither an image nor a rejection";
    }
    orvdis_free(image);
    return fault;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return stop_on_fault(check(data, size));
}
