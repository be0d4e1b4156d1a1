// The output buffer of the listings and the one formatting function of
// each number form: text and numbers are put in place in a block that is
// handed to the stream whole, so a listing costs little more than moving
// its bytes.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// The appends within a line rely on start_line() having left line_room
// bytes free, an invariant GCC cannot follow; its bounds warnings here are
// false alarms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

namespace decimal {

// "00" to "99": numbers are written two digits at a time.
inline constexpr std::array<char, 200> digit_pairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// How many digits `value` has, 1 to 20: log10 estimated from the bit width
// (1233 / 4096 is just above log10 2), then corrected by one comparison.
// Zero is counted as one, whose digit it has.
[[nodiscard]] inline std::size_t width(std::uint64_t value) {
    constexpr std::array<std::uint64_t, 20> powers = [] {
        std::array<std::uint64_t, 20> p{};
        p[0] = 1;
        for (std::size_t i = 1; i < p.size(); ++i) {
            p[i] = p[i - 1] * 10;
        }
        return p;
    }();
    const std::uint64_t counted = value | 1;
    const std::size_t guess = static_cast<std::size_t>(std::bit_width(counted)) * 1233 >> 12;
    return guess + 1 - (counted < powers[guess] ? 1 : 0);
}

// Writes the digits backwards from `end`; 32-bit arithmetic once the value
// fits, which is most of the time.
inline void digits_before(char* end, std::uint64_t value) {
    while (value > UINT32_MAX) {
        end -= 2;
        std::memcpy(end, &digit_pairs[value % 100 * 2], 2);
        value /= 100;
    }
    auto small = static_cast<std::uint32_t>(value);
    while (small >= 100) {
        end -= 2;
        std::memcpy(end, &digit_pairs[small % 100 * 2], 2);
        small /= 100;
    }
    if (small >= 10) {
        std::memcpy(end - 2, &digit_pairs[small * 2], 2);
    } else {
        end[-1] = static_cast<char>('0' + small);
    }
}

// "%llu": an unsigned 64-bit value. Returns the end of the text.
inline char* put_unsigned(char* at, std::uint64_t value) {
    char* const end = at + width(value);
    digits_before(end, value);
    return end;
}

// "%lld": a signed 64-bit value, negated through unsigned so that
// INT64_MIN is exact.
inline char* put_signed(char* at, std::int64_t value) {
    if (value < 0) {
        *at++ = '-';
        return put_unsigned(at, 0 - static_cast<std::uint64_t>(value));
    }
    return put_unsigned(at, static_cast<std::uint64_t>(value));
}

// "%u" of a byte: every byte's text, made once; an entry is copied whole
// and the end moved by its size.
struct ByteText {
    std::array<char, 3> digits;
    std::uint8_t size;
};
inline constexpr std::array<ByteText, 256> byte_texts = [] {
    std::array<ByteText, 256> texts{};
    for (std::size_t value = 0; value < texts.size(); ++value) {
        ByteText& text = texts[value];
        text.size = static_cast<std::uint8_t>(value >= 100 ? 3 : value >= 10 ? 2 : 1);
        for (std::size_t left = value, i = text.size; i-- > 0; left /= 10) {
            text.digits[i] = static_cast<char>('0' + left % 10);
        }
    }
    return texts;
}();

inline char* put_byte(char* at, std::uint8_t value) {
    const ByteText& text = byte_texts[value];
    std::memcpy(at, text.digits.data(), text.digits.size());
    return at + text.size;
}

}  // namespace decimal

// An instruction index as text, counted up from one instruction to the
// next instead of formatted afresh: "%3zu" and "%zu" are views of it.
class IndexText {
public:
    explicit IndexText(std::uint64_t j) noexcept {
        text_.fill(' ');
        size_ = decimal::width(j);
        decimal::digits_before(text_.data() + end, j);
    }

    void next() noexcept {
        std::size_t at = end - 1;
        while (text_[at] == '9') {
            text_[at--] = '0';
        }
        if (text_[at] == ' ') {
            text_[at] = '1';
            ++size_;
        } else {
            ++text_[at];
        }
    }

    // Right-aligned in three columns, padded with blanks, as "%3zu".
    [[nodiscard]] std::string_view padded() const noexcept {
        const std::size_t size = std::max<std::size_t>(size_, 3);
        return {text_.data() + end - size, size};
    }
    [[nodiscard]] std::string_view plain() const noexcept { return {text_.data() + end - size_, size_}; }

    // Bytes readable from the start of either view: a fixed-size copy of
    // this many stays inside the text.
    static constexpr std::size_t copy_size = 24;

private:
    static constexpr std::size_t end = 24;  // the digits end here, blanks before them
    std::array<char, end + copy_size> text_{};
    std::size_t size_ = 0;
};

class TextOut {
public:
    // A block this large keeps write calls few (two per block, as the
    // stream first tops up its own buffer) and still fits the cache.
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
        if (static_cast<std::size_t>(block_.data() + capacity - at_) < line_room) {
            drain();
        }
    }

    // Text of any length, such as a path.
    void text(std::string_view s) {
        while (!s.empty()) {
            const std::size_t room = static_cast<std::size_t>(block_.data() + capacity - at_);
            if (room == 0) {
                drain();
                continue;
            }
            const std::size_t n = std::min(s.size(), room);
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

    void put(char c) { *at_++ = c; }

    void number(std::uint64_t value) { at_ = decimal::put_unsigned(at_, value); }
    void number(std::int64_t value) { at_ = decimal::put_signed(at_, value); }
    void number(std::uint8_t value) { at_ = decimal::put_byte(at_, value); }

    // An instruction index as "%3zu".
    void index(const IndexText& j) { word(j.padded(), IndexText::copy_size); }
    void index(std::uint64_t j) { index(IndexText(j)); }

    // Hands what is left to the stream. Returns 0, or the error number of
    // the first block the stream did not take.
    [[nodiscard]] int finish() {
        drain();
        return error_;
    }

private:
    void drain() {
        const auto used = static_cast<std::size_t>(at_ - block_.data());
        if (used != 0 && std::fwrite(block_.data(), 1, used, out_) != used && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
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

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
