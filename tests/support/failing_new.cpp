/*
 * Replaces the nothrow forms of global new so that one shared countdown can make a chosen call
 * return null; other calls go to the throwing forms, whose bad_alloc becomes null, as noexcept
 * requires.
 */
#include "failing_new.hpp"

#include <cstddef>
#include <new>

std::atomic<int> nothrow_news_before_failure{-1};

void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    if (nothrow_news_before_failure.fetch_sub(1) == 0) {
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    if (nothrow_news_before_failure.fetch_sub(1) == 0) {
        return nullptr;
    }
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
