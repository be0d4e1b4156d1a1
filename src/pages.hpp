// Fresh, zeroed memory: one block, one owner.
#pragma once

#include <cstddef>
#include <utility>

namespace orvdis {

// One block of at least `size` bytes, all zero, given back when its owner
// goes. Mapped from the kernel where the build maps memory (the usual
// case): in huge pages where whole ones are filled and the host gives
// them, so that first touches cost one fault per 2 MB, and on small pages,
// already present, for the rest. Otherwise (a build without mmap, such as
// WebAssembly's) taken from the C allocator. Under AddressSanitizer the
// bytes past `size` are poisoned, so a step past the end is reported
// rather than landing in whatever lies next.
class Pages {
public:
    Pages() = default;
    // A move swaps: what this held goes with `other`, which gives it back.
    Pages(Pages&& other) noexcept { *this = std::move(other); }
    Pages& operator=(Pages&& other) noexcept {
        std::swap(start_, other.start_);
        std::swap(length_, other.length_);
        std::swap(huge_, other.huge_);
        return *this;
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;
    ~Pages();

    [[nodiscard]] unsigned char* data() const noexcept { return start_; }

    // Whether the block begins with huge pages that the kernel gave.
    [[nodiscard]] bool in_huge_pages() const noexcept { return huge_; }

    // Marks `size` bytes from `offset` as no one's: under AddressSanitizer
    // a read or write there is reported; otherwise this does nothing.
    void poison(std::size_t offset, std::size_t size) const noexcept;

    // Where the next of several arrays in one block starts when one ends
    // at `end`: under AddressSanitizer past a gap to poison, right there
    // otherwise.
    [[nodiscard]] static std::size_t after_gap(std::size_t end) noexcept;

private:
    friend bool take_pages(Pages& into, std::size_t size) noexcept;

    unsigned char* start_ = nullptr;
    std::size_t length_ = 0;  // of the block; 0: none
    bool huge_ = false;
};

// Sets `into` to a fresh block of `size` bytes (not 0). Returns false,
// with `into` as it was, when the memory cannot be had; the caller says
// what that means.
[[nodiscard]] bool take_pages(Pages& into, std::size_t size) noexcept;

}  // namespace orvdis
