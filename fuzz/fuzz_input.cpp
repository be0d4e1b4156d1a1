/*
 * Turns fuzz bytes into the image bytes they stand for, and writes the recipes for such images.
 * Expansion settles the record count, the cut and the header's count first, then repeats the
 * recipe's records only until the cut is reached. The encoder writes fields at the offsets the
 * expander reads, so the two must change together. The returned view borrows the input or the
 * caller's storage and is valid only while that stays unchanged.
 */
#include "fuzz_input.hpp"

#include <algorithm>
#include <array>
#include <cstring>

using namespace orvdis;

namespace {

constexpr std::array<std::int64_t, 4> anchors = {1, 64, 4096, 1'000'000};

std::uint64_t u64_le(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = value << 8 | p[i];
    }
    return value;
}

void put_u64_le(std::uint8_t* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void append_u64_le(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i) & 0xff));
    }
}

// At most 255 million records and a 16-bit offset: far inside an int64_t.
std::int64_t size_at(const std::uint8_t* p) {
    const auto offset = static_cast<std::int16_t>(p[2] | p[3] << 8);
    // Bytes 02 02 FF FF give 4096 * 2 - 1 = 8191; the modulo lets any anchor byte pick an entry.
    return anchors[p[0] % anchors.size()] * p[1] + offset;
}

}  // namespace

std::span<const std::uint8_t> expand_input(const std::uint8_t* data, std::size_t size, std::size_t ceiling,
                                           std::vector<std::uint8_t>& storage) {
    // The size test comes first, so the marker comparison and the fixed field reads below stay
    // inside the input.
    if (size < recipe_fixed_size || std::memcmp(data, recipe_marker.data(), recipe_marker.size()) != 0) {
        return {data, size};
    }
    const auto wanted = std::clamp<std::int64_t>(size_at(data + 20), 0, static_cast<std::int64_t>(ceiling));
    const auto records = static_cast<std::size_t>(wanted);
    const std::uint8_t* const tiles = data + recipe_fixed_size;
    const std::size_t tile_records = (size - recipe_fixed_size) / record_size;
    const std::size_t trailing = (size - recipe_fixed_size) % record_size;
    const bool moving_targets = (data[29] & 1) != 0;

    const std::int64_t full = static_cast<std::int64_t>(header_size + record_size * records + trailing);
    // Signed, since a negative offset can put the cut before the start; with C 0 and s -3 it is 16
    // - 3 = 13, inside the header.
    const std::int64_t cut = static_cast<std::int64_t>(header_size) +
                             static_cast<std::int64_t>(record_size) * size_at(data + 24) +
                             static_cast<std::int8_t>(data[28]);
    const auto kept = static_cast<std::size_t>(std::clamp<std::int64_t>(cut, 0, full));

    const std::uint64_t count = records + u64_le(data + 12);
    // Tests the header's count, not N, so a large skew alone also drops the records.
    const std::size_t end = count > max_count ? std::min(kept, header_size) : kept;

    // The header whole first: g++ 12 at -O3 misjudges the room for a
    // vector grown from a reserve below it.
    std::array<std::uint8_t, header_size> header{};
    std::memcpy(header.data(), data + 4, 8);
    put_u64_le(header.data() + 8, count);
    storage.assign(header.begin(), header.end());
    storage.reserve(std::max(end, header_size));
    std::array<std::uint8_t, record_size> record{};
    for (std::size_t j = 0; j < records && storage.size() < end; ++j) {
        if (tile_records != 0) {
            const std::size_t in_tile = j % tile_records;
            std::memcpy(record.data(), tiles + record_size * in_tile, record_size);
            if (moving_targets) {
                // The record is copied afresh each time, so shifts never add up: with 5 records a
                // tile, j = 7 is record 2 of its copy and operand 0 grows by 5.
                put_u64_le(record.data() + 8, u64_le(record.data() + 8) + (j - in_tile));
            }
        }
        storage.insert(storage.end(), record.begin(), record.end());
    }
    storage.insert(storage.end(), tiles + record_size * tile_records, data + size);
    // Only ever shortens: the loop may overshoot the cut by part of a record, and the trailing
    // bytes are added even after an early stop.
    storage.resize(end);
    return {storage.data(), storage.size()};
}

std::string encode_recipe(const Recipe& recipe) {
    std::string out(recipe_marker);
    out += recipe.header_start.substr(0, 8);
    // Pads a short header start with zeros, so the count skew lands at byte 12.
    out.resize(12, '\0');
    append_u64_le(out, recipe.count_skew);
    for (const Size& size : {recipe.records, recipe.cut}) {
        const auto offset = static_cast<std::uint16_t>(size.offset);
        out.push_back(static_cast<char>(size.anchor));
        out.push_back(static_cast<char>(size.multiple));
        out.push_back(static_cast<char>(offset & 0xff));
        out.push_back(static_cast<char>(offset >> 8));
    }
    out.push_back(static_cast<char>(recipe.cut_offset));
    out.push_back(static_cast<char>(recipe.flags));
    return out + recipe.tiles;
}

std::string recipe_record(std::uint8_t opcode, std::int64_t operand0) {
    std::string record(record_size, '\0');
    record[0] = static_cast<char>(opcode);
    std::string value;
    append_u64_le(value, static_cast<std::uint64_t>(operand0));
    // Operand 0 sits at byte 8, where expansion moves targets.
    record.replace(8, 8, value);
    return record;
}
