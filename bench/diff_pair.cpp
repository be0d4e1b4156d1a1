#include "diff_pair.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image.hpp"
#include "image_mix.hpp"
#include "opcodes.hpp"
#include "random.hpp"

using namespace orvdis;

namespace {

std::int64_t operand0(const char* record) {
    std::uint64_t value = 0;
    for (int byte = 7; byte >= 0; --byte) {
        value = value << 8 | static_cast<unsigned char>(record[8 + byte]);
    }
    return static_cast<std::int64_t>(value);
}

void set_operand0(char* record, std::int64_t value) {
    for (int byte = 0; byte < 8; ++byte) {
        record[8 + byte] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * byte));
    }
}

bool names_target(const char* record) {
    return opcode_info(static_cast<std::uint8_t>(record[0])).names_target;
}

}  // namespace

std::pair<std::string, std::string> edited_pair(std::uint64_t count, std::uint64_t edits,
                                                std::uint64_t seed) {
    std::string old_bytes = make_image_bytes(count, Mix::realistic, seed);
    Random random{seed * 31 + 7};
    const auto n = static_cast<std::size_t>(count);
    // What happens before each old instruction: 0 nothing, 1 an insertion
    // in front of it, 2 it is deleted, 3 its target changes.
    std::vector<std::uint8_t> edit(n, 0);
    // Deletions first in each three, so that an image at the cap stays
    // within it; each at an instruction of its own.
    for (std::uint64_t k = 0; k < edits; ++k) {
        std::size_t at = 0;
        do {
            at = static_cast<std::size_t>(random.below(count));
        } while (edit[at] != 0);
        edit[at] = static_cast<std::uint8_t>(1 + (k + 1) % 3);
    }
    // A deleted target is taken by the instruction after it, as a compiler
    // renumbers a label whose instruction went.
    std::vector<std::int64_t> moved_to(n + 1, 0);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        at += edit[i] == 1 ? 1 : 0;
        moved_to[i] = at;
        at += edit[i] == 2 ? 0 : 1;
    }
    moved_to[n] = at;
    const auto m = static_cast<std::size_t>(at);
    std::string new_bytes(header_size + m * record_size, '\0');
    std::memcpy(new_bytes.data(), old_bytes.data(), header_size);
    for (int byte = 0; byte < 8; ++byte) {
        new_bytes[8 + static_cast<std::size_t>(byte)] = static_cast<char>(m >> (8 * byte));
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char* const record = old_bytes.data() + header_size + i * record_size;
        if (edit[i] == 1) {
            // An inserted push of a small value.
            char* const inserted = new_bytes.data() + header_size + j++ * record_size;
            inserted[0] = 1;
            set_operand0(inserted, static_cast<std::int64_t>(random.below(100)));
        }
        if (edit[i] == 2) {
            continue;
        }
        char* const kept = new_bytes.data() + header_size + j++ * record_size;
        std::memcpy(kept, record, record_size);
        if (names_target(record)) {
            const std::int64_t t = operand0(record);
            // The end (the count) moves to the new end; a target
            // outside the image is left as it is.
            if (t >= 0 && static_cast<std::uint64_t>(t) <= count) {
                set_operand0(kept, moved_to[static_cast<std::size_t>(t)]);
            }
        }
        if (edit[i] == 3) {
            // A jump to an instruction nearby.
            kept[0] = static_cast<char>(opcode_of("jump"));
            set_operand0(kept, static_cast<std::int64_t>(std::min<std::size_t>(j + random.below(40), m - 1)));
        }
    }
    return {std::move(old_bytes), std::move(new_bytes)};
}

std::pair<std::string, std::string> unrelated_pair(std::uint64_t count, std::uint64_t seed) {
    return {make_image_bytes(count, Mix::realistic, seed), make_image_bytes(count, Mix::realistic, seed + 1)};
}

std::pair<std::string, std::string> inserted_pair(std::uint64_t count, std::uint64_t at, std::uint64_t seed) {
    std::string old_bytes = make_image_bytes(count, Mix::realistic, seed);
    const auto n = static_cast<std::size_t>(count);
    const auto place = static_cast<std::size_t>(std::min(at, count));
    std::string new_bytes(header_size + (n + 1) * record_size, '\0');
    std::memcpy(new_bytes.data(), old_bytes.data(), header_size);
    for (int byte = 0; byte < 8; ++byte) {
        new_bytes[8 + static_cast<std::size_t>(byte)] = static_cast<char>((n + 1) >> (8 * byte));
    }
    for (std::size_t i = 0, j = 0; i < n; ++i, ++j) {
        if (i == place) {
            new_bytes[header_size + j++ * record_size] = 5;  // dup
        }
        char* const kept = new_bytes.data() + header_size + j * record_size;
        std::memcpy(kept, old_bytes.data() + header_size + i * record_size, record_size);
        const std::int64_t t = names_target(kept) ? operand0(kept) : -1;
        // Targets at or past the insertion move with it, the end too.
        if (t >= static_cast<std::int64_t>(place) && static_cast<std::uint64_t>(t) <= count) {
            set_operand0(kept, t + 1);
        }
    }
    if (place == n) {
        new_bytes[header_size + n * record_size] = 5;
    }
    return {std::move(old_bytes), std::move(new_bytes)};
}
