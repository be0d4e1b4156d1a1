// The output block of the listings: text and numbers are put in place in
// a block that is handed to a sink whole, so a listing costs little more
// than moving its bytes.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "decimal.hpp"
#include "pages.hpp"

namespace orvdis {

// Where a listing's blocks go: `take` is handed each block in order and
// returns 0 to take it, or an error number to refuse it.
struct Sink {
    int (*take)(void* context, const char* bytes, std::size_t size);
    void* context;
};

class TextOut {
public:
    // A block this large keeps write calls few (one per block on the
    // unbuffered streams of a run) and still fits the cache.
    static constexpr std::size_t capacity = 128 * 1024;
    // Room for any one line made of fixed fields: the longest, a rect line
    // with five 20-character operands and a 20-digit index, is under 150.
    static constexpr std::size_t line_room = 256;

    // Writes into `size` bytes at `block`, which the caller owns: every
    // listing takes its own block before its first byte, so that running
    // out of memory never cuts a listing short, and listings on several
    // threads never share one.
    TextOut(char* block, std::size_t size, Sink sink) noexcept
        : block_(block), end_(block + size), at_(block), sink_(sink) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Call before each line of fixed fields; the appends below then need
    // no further checks. A block drains once in hundreds of lines: marked
    // so, the compiler keeps the line's registers for the line.
    void start_line() {
        if (at_ > end_ - line_room) [[unlikely]] {
            drain();
        }
    }

    // Text of any length, such as a path.
    void text(std::string_view s) {
        while (!s.empty()) {
            if (room() == 0) {
                drain();
                continue;
            }
            const std::size_t n = std::min(s.size(), room());
            std::memcpy(at_, s.data(), n);
            at_ += n;
            s.remove_prefix(n);
        }
    }

    // Short text within a started line: no check of the room left.
    void short_text(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }

    // Text whose first `copy` bytes may all be copied: one fixed-size move
    // in place of a variable one.
    void short_text(std::string_view s, std::size_t copy) {
        std::memcpy(at_, s.data(), copy);
        at_ += s.size();
    }

    void put(char c) { *at_++ = c; }

    // Text written after mark() is kept only if `keep`; otherwise it stays
    // as scratch, to be written over. Within a started line.
    [[nodiscard]] char* mark() const { return at_; }
    void keep_if(bool keep, const char* mark) {
        // A mask, not a select: compilers turn a select into a branch,
        // and whether text is kept follows the opcode, which no branch
        // predictor can foresee.
        const std::size_t dropped = static_cast<std::size_t>(at_ - mark) & (std::size_t{keep} - 1);
        at_ -= dropped;
    }

    // Unsigned values wider than a byte: operands, and counts and indexes,
    // which are size_t, whatever width that has.
    template <std::unsigned_integral Unsigned>
    requires(sizeof(Unsigned) > 1) void number(Unsigned value) { at_ = decimal::put_unsigned(at_, value); }
    void number(std::int64_t value) { at_ = decimal::put_signed(at_, value); }
    void number(std::uint8_t value) { at_ = decimal::put_byte(at_, value); }

    void index(const IndexCounter& j) {
        if (j.has_digits()) {
            decimal::store_word(at_, j.text());
            at_ += j.size();
        } else {
            at_ = decimal::put_unsigned(at_, j.index());
        }
    }

    // The text since the start or the last block handed on.
    [[nodiscard]] std::size_t used() const { return static_cast<std::size_t>(at_ - block_); }

    // Hands what is left to the sink. Returns 0, or the error number of
    // the block the sink did not take.
    [[nodiscard]] int finish() {
        drain();
        return error_;
    }

private:
    [[nodiscard]] std::size_t room() const { return static_cast<std::size_t>(end_ - at_); }

    // Once the sink has refused a block, no later one is handed to it:
    // what it took is then a prefix of the listing, never a listing with a
    // hole.
    void drain() noexcept {
        if (error_ == 0) {
            error_ = sink_.take(sink_.context, block_, used());
        }
        at_ = block_;
    }

    char* block_;
    char* end_;
    char* at_;
    Sink sink_;
    int error_ = 0;
};

// A listing's block, taken before its first byte is written.
struct OutBlock {
    Pages memory;
    [[nodiscard]] char* data() const noexcept { return reinterpret_cast<char*>(memory.data()); }
};

// The block for a listing of about `expected` bytes: TextOut::capacity,
// half of it for a listing of fewer than 16 full blocks, or for a smaller
// listing the whole pages it fills, so that a short one does not pay for
// putting 32 pages in place. Each page of a fresh block costs its first
// write as well (some 5 us on a virtual machine), which for a listing of
// a few hundred KB weighs more than the write calls a smaller block adds.
[[nodiscard]] constexpr std::size_t block_size(std::uint64_t expected) {
    constexpr std::size_t page = 4096;
    const std::size_t most =
        expected < 16 * std::uint64_t{TextOut::capacity} ? TextOut::capacity / 2 : TextOut::capacity;
    const std::uint64_t pages = (expected + TextOut::line_room + page - 1) / page;
    return pages >= most / page ? most : static_cast<std::size_t>(pages) * page;
}

// Sets `block` to `size` bytes of its own. Returns false, with `block` as
// it was, when the memory cannot be had.
[[nodiscard]] inline bool take_out_block(OutBlock& block, std::size_t size) noexcept {
    return take_pages(block.memory, size);
}

}  // namespace orvdis
