// A fixed-size output buffer for the listings: text and numbers are
// appended in place and handed to the stream in large blocks, so a
// listing costs little more than moving its bytes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

// The appends within a line rely on start_line() having left line_room
// bytes free, an invariant GCC cannot follow through to_chars; its bounds
// warnings here are false alarms.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Warray-bounds"
#endif

class TextOut {
public:
    static constexpr std::size_t capacity = 32 * 1024;
    // Room for any one line made of fixed fields: the longest, a rect line
    // with five 20-character operands and a 20-digit index, is under 150.
    static constexpr std::size_t line_room = 256;

    explicit TextOut(std::FILE* out) noexcept : out_(out) {}
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Call before each line of fixed fields; the appends below then need
    // no further checks.
    void start_line() {
        if (capacity - used_ < line_room) {
            drain();
        }
    }

    // Text of any length, such as a path.
    void text(std::string_view s) {
        while (!s.empty()) {
            if (used_ == capacity) {
                drain();
            }
            const std::size_t n = std::min(s.size(), capacity - used_);
            std::memcpy(buf_ + used_, s.data(), n);
            used_ += n;
            s.remove_prefix(n);
        }
    }

    // Short text within a started line.
    void word(std::string_view s) {
        std::memcpy(buf_ + used_, s.data(), s.size());
        used_ += s.size();
    }

    void put(char c) { buf_[used_++] = c; }

    template <typename Integer>
    void number(Integer value) {
        used_ = static_cast<std::size_t>(std::to_chars(buf_ + used_, buf_ + capacity, value).ptr - buf_);
    }

    // An instruction index right-aligned in three columns, as "%3zu".
    void index(std::uint64_t j) {
        if (j < 10) {
            word("  ");
        } else if (j < 100) {
            put(' ');
        }
        number(j);
    }

    // Hands what is left to the stream. Returns 0, or the error number of
    // the first block the stream did not take.
    [[nodiscard]] int finish() {
        drain();
        return error_;
    }

private:
    void drain() {
        if (used_ != 0 && std::fwrite(buf_, 1, used_, out_) != used_ && error_ == 0) {
            error_ = errno != 0 ? errno : EIO;
        }
        used_ = 0;
    }

    std::FILE* out_;
    std::size_t used_ = 0;
    int error_ = 0;
    // In static storage: on the stack it would crash a run under a small
    // stack limit, and taken from the heap it could fail after the output
    // had been emptied. One listing is written at a time, so one buffer
    // serves every TextOut (hence no copies).
    static inline char buf_[capacity];
};

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
