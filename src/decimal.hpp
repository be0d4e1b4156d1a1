// The number forms of the listings, each made by one function: "%llu",
// "%lld", "%u" of a byte, and the "%3zu" index, counted up line by line.
// Each writes its text in place and may write up to eight bytes past it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Writers leave room for a whole line before the first form of it, an
// invariant GCC cannot follow; its bounds warnings here are false alarms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

namespace orvdis {

namespace decimal {

// Digits are assembled as the bytes of a 64-bit word, first character in
// the lowest byte, and stored whole: as the same bytes on any host.
inline void store_word(char* at, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    std::memcpy(at, &word, sizeof word);
}

// The eight decimal digits of a value below 10^8, with leading zeros, as
// the bytes of a word, first digit lowest, not yet made
// characters. Every digit pair and digit is split off in all lanes at
// once, with no branch on the value: operands come in every length, and
// mispredicted length tests cost more than the arithmetic.
[[nodiscard]] inline std::uint64_t eight_digits(std::uint32_t value) {
    // Two lanes of four digits, the leading four in the low lane.
    const std::uint64_t fours = value / 10000 | std::uint64_t{value % 10000} << 32;
    // x / 100 as x * 10486 >> 20 holds for x below 10^4.
    const std::uint64_t hundreds = (fours * 10486 >> 20) & 0x0000007f0000007f;
    const std::uint64_t pairs = hundreds | (fours - hundreds * 100) << 16;
    // x / 10 as x * 103 >> 10 holds for x below 100.
    const std::uint64_t tens = (pairs * 103 >> 10) & 0x000f000f000f000f;
    return tens | (pairs - tens * 10) << 8;
}

constexpr std::uint64_t digit_chars = 0x3030303030303030;  // '0' in every byte
constexpr std::uint32_t group = 100'000'000;               // eight digits

// A value below 10^8 without leading zeros; its length is read off the
// digits (zero keeps its one digit). The word is stored whole: up to eight
// bytes after the text are scratch for what follows. Returns its end.
inline char* put_group_lead(char* at, std::uint32_t value) {
    const std::uint64_t digits = eight_digits(value);
    const auto leading_zeros = static_cast<unsigned>(std::countr_zero(digits | std::uint64_t{1} << 56)) / 8;
    store_word(at, (digits | digit_chars) >> (8 * leading_zeros));
    return at + 8 - leading_zeros;
}

// A value below 10^8 as exactly eight digits.
inline char* put_group(char* at, std::uint32_t value) {
    store_word(at, eight_digits(value) | digit_chars);
    return at + 8;
}

// The text of every value below 10,000, made once: most operands and
// targets of compiled programs are that short, and their text is then one
// copy of four bytes and a move of the end by its size.
constexpr std::size_t short_values = 10'000;
struct ShortText {
    std::array<char, 4> digits;
    std::uint8_t size;
};
constexpr ShortText short_text(std::size_t value) {
    ShortText text{};
    text.size = static_cast<std::uint8_t>(value < 10 ? 1 : (value < 100 ? 2 : (value < 1000 ? 3 : 4)));
    std::size_t left = value;
    for (std::size_t i = text.size; i != 0; --i) {
        text.digits[i - 1] = static_cast<char>('0' + left % 10);
        left /= 10;
    }
    return text;
}

constexpr std::array<ShortText, short_values> make_short_texts() {
    std::array<ShortText, short_values> texts{};
    for (std::size_t value = 0; value != texts.size(); ++value) {
        texts[value] = short_text(value);
    }
    return texts;
}

inline constexpr std::array<ShortText, short_values> short_texts = make_short_texts();

inline char* put_short(char* at, std::size_t value) {
    const ShortText& text = short_texts[value];
    std::memcpy(at, text.digits.data(), text.digits.size());
    return at + text.size;
}

// "%llu": an unsigned 64-bit value, from the table when short, else eight
// digits at a time. Returns the end of the text; up to eight bytes after
// it may be overwritten.
inline char* put_unsigned(char* at, std::uint64_t value) {
    if (value < short_values) {
        return put_short(at, static_cast<std::size_t>(value));
    }
    if (value < group) {
        return put_group_lead(at, static_cast<std::uint32_t>(value));
    }
    const std::uint64_t high = value / group;
    if (high < group) {
        at = put_group_lead(at, static_cast<std::uint32_t>(high));
    } else {
        at = put_group_lead(at, static_cast<std::uint32_t>(high / group));
        at = put_group(at, static_cast<std::uint32_t>(high % group));
    }
    return put_group(at, static_cast<std::uint32_t>(value % group));
}

// "%lld": a signed 64-bit value, negated through unsigned so that
// INT64_MIN is exact.
inline char* put_signed(char* at, std::int64_t value) {
    // All ones for a negative value, else zero: the sign is taken with
    // arithmetic, not a branch, as signs come in no order.
    const std::uint64_t sign = 0 - static_cast<std::uint64_t>(value < 0);
    *at = '-';
    at += sign & 1;
    return put_unsigned(at, (static_cast<std::uint64_t>(value) ^ sign) - sign);
}

// "%u" of a byte: its text is in the table of short values.
inline char* put_byte(char* at, std::uint8_t value) {
    return put_short(at, value);
}

}  // namespace decimal

// The indexes of a listing, one after another, as "%3zu" text: right-
// aligned in three columns and padded with blanks, wider indexes in full.
// They are counted up in place of being divided into digits afresh for
// every line. The digits are kept least significant first, each plus
// 0xf6, so that adding one carries from a 9 into the next digit as in any
// sum; a digit that wrapped to 0 is set back to 0xf6. An index's width changes only at a power of
// ten, so its padding is worked out there and kept.
class IndexCounter {
public:
    explicit IndexCounter(std::uint64_t start = 0) : index_(start) {
        if (has_digits()) {
            biased_ = __builtin_bswap64(decimal::eight_digits(static_cast<std::uint32_t>(start))) +
                      0xf6f6f6f6f6f6f6f6;
        }
        widen();
    }
    [[nodiscard]] std::uint64_t index() const { return index_; }
    void next() {
        ++index_;
        biased_ += 1;
        biased_ |= ((~biased_ & 0x8080808080808080) >> 7) * 0xf6;
        if (index_ == wider_at_) {
            widen();
        }
    }
    [[nodiscard]] bool has_digits() const { return index_ < decimal::group; }
    // The text as a digit word, first character lowest, of which the first
    // size() count; for indexes below 10^8.
    [[nodiscard]] std::uint64_t text() const {
        return ((__builtin_bswap64(biased_) - 0xf6f6f6f6f6f6f6f6) | fill_) >> shift_;
    }
    [[nodiscard]] unsigned size() const { return size_; }

private:
    // Sets the padding for the index's width, and the index at which the
    // width grows next. Past eight digits the text is not used.
    void widen() {
        unsigned width = 1;
        wider_at_ = 10;
        while (wider_at_ <= index_ && width < 8) {
            ++width;
            wider_at_ *= 10;
        }
        if (wider_at_ <= index_) {
            wider_at_ = 0;  // not reached again
            return;
        }
        const unsigned leading = 8 - width;  // leading zero bytes of the digits
        const std::uint64_t blanks = (std::uint64_t{1} << (8 * leading)) - 1;
        fill_ = (decimal::digit_chars & ~blanks) | (0x2020202020202020 & blanks);
        const unsigned dropped = std::min(leading, 5U);  // all but three leading blanks
        shift_ = 8 * dropped;
        size_ = 8 - dropped;
    }

    std::uint64_t index_;
    std::uint64_t biased_ = 0xf6f6f6f6f6f6f6f6;  // 0
    std::uint64_t wider_at_ = 0;
    std::uint64_t fill_ = 0;  // '0' over the digits, ' ' over the leading zeros
    unsigned shift_ = 0;
    unsigned size_ = 0;
};

}  // namespace orvdis

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
