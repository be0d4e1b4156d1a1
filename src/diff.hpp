// What changed between two images: an edit script of instructions kept,
// deleted and inserted, and its text in the unified form of diff -u.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "image.hpp"
#include "orvdis/orvdis.h"
#include "pages.hpp"
#include "text_out.hpp"

namespace orvdis {

// Entries of a trivially copyable type, zeroed when taken, in memory of
// their own: a block of pages (see pages.hpp) from the size of a huge page
// on, so that a million entries cost a few faults, and from the allocator
// below it, where a mapping for each would cost a system call. Taking
// reports, rather than throws, that there is no memory.
template <typename T>
class Array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::size_t pages_from = std::size_t{2} << 20;

    Array() = default;
    Array(Array&& other) noexcept { swap(other); }
    Array& operator=(Array&& other) noexcept {
        swap(other);
        return *this;
    }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;
    ~Array() { delete[] heap_; }

    // Fresh memory for `size` entries (at least one), all zero.
    [[nodiscard]] bool take(std::size_t size) noexcept {
        Array fresh;
        const std::size_t entries = size == 0 ? 1 : size;
        if (entries * sizeof(T) >= pages_from) {
            if (!take_pages(fresh.memory_, entries * sizeof(T))) {
                return false;
            }
            fresh.data_ = reinterpret_cast<T*>(fresh.memory_.data());
        } else {
            fresh.heap_ = new (std::nothrow) T[entries]();
            if (fresh.heap_ == nullptr) {
                return false;
            }
            fresh.data_ = fresh.heap_;
        }
        fresh.capacity_ = entries;
        swap(fresh);
        return true;
    }
    // Room for `size` entries, the first `kept` of them as they were.
    [[nodiscard]] bool reserve(std::size_t size, std::size_t kept) noexcept {
        if (size <= capacity_) {
            return true;
        }
        Array wider;
        if (!wider.take(std::max(size, 2 * capacity_))) {
            return false;
        }
        std::copy(data_, data_ + kept, wider.data_);
        swap(wider);
        return true;
    }
    [[nodiscard]] T* data() const noexcept { return data_; }
    [[nodiscard]] T& operator[](std::size_t j) const noexcept { return data_[j]; }

private:
    void swap(Array& other) noexcept {
        std::swap(memory_, other.memory_);
        std::swap(heap_, other.heap_);
        std::swap(data_, other.data_);
        std::swap(capacity_, other.capacity_);
    }

    Pages memory_;
    T* heap_ = nullptr;
    T* data_ = nullptr;
    std::size_t capacity_ = 0;
};

// The script: maximal runs in order, deletions before insertions where
// the two meet. It keeps no pointer to either image.
struct Diff {
    Array<orvdis_run> runs;
    std::size_t run_count = 0;
    std::size_t old_count = 0;
    std::size_t new_count = 0;
    bool same = true;  // no instruction deleted or inserted
};

// The bound on the search. A region of the images that differs in more
// than max_distance instructions (deleted plus inserted), or whose search
// takes more than region_steps per instruction of it plus region_spare, is
// split on instructions found exactly once on each side; what cannot be
// split is deleted and inserted whole. All searches of one diff together
// stop after total_steps per instruction of both images plus total_spare:
// what is left is then deleted and inserted whole.
inline constexpr std::size_t max_distance = 2048;
inline constexpr std::size_t region_steps = 32;
inline constexpr std::size_t region_spare = 4096;
inline constexpr std::size_t total_steps = 64;
inline constexpr std::size_t total_spare = std::size_t{1} << 26;

// Diffs two images that have their label flags. False when memory runs
// out, with `diff` as it was.
[[nodiscard]] bool diff_images(const Image& old_image, const Image& new_image, Diff& diff) noexcept;
// The same with the steps all searches may take together given.
[[nodiscard]] bool diff_images(const Image& old_image, const Image& new_image, Diff& diff,
                               std::size_t budget) noexcept;

// The text of the diff of `old_image` and `new_image` (those it was made
// from): nothing when they are the same. Returns 0, the error number of
// the first block the sink refused, or ENOMEM when the block could not be
// had, before the sink saw anything.
struct DiffText {
    std::string_view old_name;
    std::string_view new_name;
    std::size_t context = 3;  // instructions around each change
    bool native = false;      // native lines, not the disassembly's
    bool color = false;
};
[[nodiscard]] int write_diff(Sink sink, const Diff& diff, const Image& old_image, const Image& new_image,
                             const DiffText& form);

}  // namespace orvdis
