// Fresh, zeroed memory: one block, one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace orvdis {

// `size` rounded up to a whole number of `unit`s.
[[nodiscard]] constexpr std::size_t round_up(std::size_t size, std::size_t unit) noexcept {
    return (size + unit - 1) / unit * unit;
}

// How long a block is held, which decides the pages it may take. A block
// held long (by a host that keeps many images) takes huge pages only
// where it fills them; one held briefly (by a program that lists an image
// and ends) may take a part-filled huge page where that is quicker to
// fill than the small pages it replaces.
enum class Hold : std::uint8_t { long_lived, brief };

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

    // The bytes the block holds: those asked for, and any more it was
    // rounded up to (whole huge pages for a block held briefly).
    [[nodiscard]] std::size_t length() const noexcept { return length_; }

    // Where bytes past the `size` first asked for may be used: after the
    // guard that sanitizer builds poison there.
    [[nodiscard]] static std::size_t past_guard(std::size_t size) noexcept;

    // Marks `size` bytes from `offset` as no one's: under AddressSanitizer
    // a read or write there is reported; otherwise this does nothing.
    void poison(std::size_t offset, std::size_t size) const noexcept;

    // Where the next of several arrays in one block starts when one ends
    // at `end`: under AddressSanitizer past a gap to poison, right there
    // otherwise.
    [[nodiscard]] static std::size_t after_gap(std::size_t end) noexcept;

private:
    friend bool take_pages(Pages& into, std::size_t size, Hold hold) noexcept;

    unsigned char* start_ = nullptr;
    std::size_t length_ = 0;  // of the block; 0: none
    bool huge_ = false;
};

// Sets `into` to a fresh block of `size` bytes (not 0). Returns false,
// with `into` as it was, when the memory cannot be had; the caller says
// what that means.
[[nodiscard]] bool take_pages(Pages& into, std::size_t size, Hold hold = Hold::long_lived) noexcept;

}  // namespace orvdis
