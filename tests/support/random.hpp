// Test-only: splitmix64, the generator of the tests' and benchmarks'
// generated images: tiny, fast, and the same numbers everywhere, unlike
// the distributions of <random>. A seed's images must stay the same, so
// its numbers must too.
#pragma once

#include <cstdint>

struct Random {
    std::uint64_t state;

    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // In [0, n); the slight bias of the modulo does not matter here.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};
