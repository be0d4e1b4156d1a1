// Fresh, zeroed memory straight from the kernel: one mapping, one owner.
#pragma once

#include <cstddef>
#include <utility>

// One mapping of at least `size` bytes (not 0), all zero, given back when
// its owner goes. From 256 KB up, where the host gives transparent huge
// pages, it comes in whole huge pages, aligned to them and advised as
// such, so that first touches cost one fault per 2 MB; otherwise it is
// mapped with its pages already present. Under AddressSanitizer the bytes
// past `size` are poisoned, so a step past the end is reported rather
// than landing in whatever lies next.
class Pages {
public:
    Pages() = default;
    // Throws std::bad_alloc.
    explicit Pages(std::size_t size);
    // A move swaps: what this held goes with `other`, which gives it back.
    Pages(Pages&& other) noexcept { *this = std::move(other); }
    Pages& operator=(Pages&& other) noexcept {
        std::swap(start_, other.start_);
        std::swap(length_, other.length_);
        return *this;
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages();

    [[nodiscard]] unsigned char* data() const noexcept { return start_; }

    // Marks `size` bytes from `offset` as no one's: under AddressSanitizer
    // a read or write there is reported; otherwise this does nothing.
    void poison(std::size_t offset, std::size_t size) const noexcept;

    // Where the next of several arrays in one mapping starts when one ends
    // at `end`: under AddressSanitizer past a gap to poison, right there
    // otherwise.
    [[nodiscard]] static std::size_t after_gap(std::size_t end) noexcept;

private:
    unsigned char* start_ = nullptr;
    std::size_t length_ = 0;  // of the mapping; 0: none
};

// Sets `into` to a fresh mapping of `size` bytes. Returns false, with
// `into` as it was, when the memory cannot be had; the caller says what
// that means.
[[nodiscard]] bool take(Pages& into, std::size_t size);
