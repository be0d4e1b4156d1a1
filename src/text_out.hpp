// The output block of the listings: text and numbers are put in place in
// a block that is handed to the stream whole, so a listing costs little
// more than moving its bytes.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "decimal.hpp"

class TextOut {
public:
    // A block this large keeps write calls few (one per block on the
    // unbuffered streams of a run) and still fits the cache.
    static constexpr std::size_t capacity = 128 * 1024;
    // Room for any one line made of fixed fields: the longest, a rect line
    // with five 20-character operands and a 20-digit index, is under 150.
    static constexpr std::size_t line_room = 256;

    // `expected` is a guess at the listing's size: a listing that will fill
    // the block has its pages put in place at once rather than faulted in
    // one by one.
    explicit TextOut(std::FILE* out, std::uint64_t expected = 0) noexcept : out_(out) {
#ifdef MADV_POPULATE_WRITE
        if (expected >= capacity) {
            static_cast<void>(madvise(block_.data(), block_.size(), MADV_POPULATE_WRITE));
        }
#else
        static_cast<void>(expected);
#endif
    }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Call before each line of fixed fields; the appends below then need
    // no further checks.
    void start_line() {
        if (room() < line_room) {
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

    // Short text within a started line.
    void word(std::string_view s) {
        std::memcpy(at_, s.data(), s.size());
        at_ += s.size();
    }

    // Text whose first `copy` bytes may all be copied: one fixed-size move
    // in place of a variable one.
    void word(std::string_view s, std::size_t copy) {
        std::memcpy(at_, s.data(), copy);
        at_ += s.size();
    }

    void put(char c) {
        *at_++ = c;
    }

    // Text written after mark() is kept only if `keep`; otherwise it stays
    // as scratch, to be written over. Within a started line.
    [[nodiscard]] char* mark() const {
        return at_;
    }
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
    requires(sizeof(Unsigned) > 1) void number(Unsigned value) {
        at_ = decimal::put_unsigned(at_, value);
    }
    void number(std::int64_t value) {
        at_ = decimal::put_signed(at_, value);
    }
    void number(std::uint8_t value) {
        at_ = decimal::put_byte(at_, value);
    }

    void index(const IndexCounter& j) {
        if (j.has_digits()) {
            decimal::store_word(at_, j.text());
            at_ += j.size();
        } else {
            at_ = decimal::put_unsigned(at_, j.index());
        }
    }

    // Hands what is left to the stream. Returns 0, or the error number of
    // the block the stream did not take.
    [[nodiscard]] int finish() {
        drain();
        return error_;
    }

private:
    [[nodiscard]] std::size_t room() const {
        return static_cast<std::size_t>(block_.data() + capacity - at_);
    }

    // Once the stream has refused a block, no later one is handed to it:
    // what it took is then a prefix of the listing, never a listing with a
    // hole. A line-buffered stream may take a block and then fail to flush
    // it, which fwrite does not report: its error flag tells. A stream that
    // refuses without saying why gets EIO.
    void drain() noexcept {
        if (error_ == 0) {
            errno = 0;
            const auto used = static_cast<std::size_t>(at_ - block_.data());
            if (std::fwrite(block_.data(), 1, used, out_) != used || std::ferror(out_)) {
                error_ = errno != 0 ? errno : EIO;
            }
        }
        at_ = block_.data();
    }

    // One block for the process, in static storage: not on the stack, which
    // may be small, and not taken from the heap after the output has been
    // opened, where running out of memory would leave a cut listing. One
    // listing is written at a time.
    alignas(4096) static inline std::array<char, capacity> block_;

    std::FILE* out_;
    char* at_ = block_.data();
    int error_ = 0;
};
