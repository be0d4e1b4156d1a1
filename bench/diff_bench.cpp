// Benchmarks of liborvdis's diff over pairs of realistic images (see
// diff_pair.hpp) of 10,000 to 1,000,000 instructions: edited by 100
// scattered changes (0) and unrelated (1). The images are loaded once; the
// diff alone is timed, and the text of an edited pair written to a sink
// that drops it.
#include <benchmark/benchmark.h>
#include <orvdis/orvdis.h>

#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "diff_pair.hpp"

namespace {

// Both handles stay null until loaded_pair fills them, and the cache then keeps them for later
// benchmarks.
struct Pair {
    orvdis_image* old_image = nullptr;
    orvdis_image* new_image = nullptr;
};

// Builds a pair on the first request for its count and kind, and afterwards returns the cached
// one. The reference stays valid as more pairs are added, because a std::map does not move its
// elements.
const Pair& loaded_pair(const benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const bool unrelated = state.range(1) != 0;
    static std::map<std::pair<std::uint64_t, bool>, Pair> cache;
    // Inserts an empty Pair only if the key is new; fresh tells whether it still has to be loaded.
    auto [it, fresh] = cache.try_emplace({count, unrelated});
    if (fresh) {
        const auto [a, b] = unrelated ? unrelated_pair(count) : edited_pair(count, 100);
        if (orvdis_load_bytes(a.data(), a.size(), &it->second.old_image) != ORVDIS_OK ||
            orvdis_load_bytes(b.data(), b.size(), &it->second.new_image) != ORVDIS_OK) {
            std::abort();
        }
    }
    return it->second;
}

// Output callback: adds each chunk's size to the total that context points to. Returning 0 reports
// success, so the emitter carries on.
int drop(void* context, const char* /*bytes*/, std::size_t size) {
    *static_cast<std::size_t*>(context) += size;
    return 0;
}

// The pair is fetched before the loop, so generating and loading it are not timed. Each timed pass
// makes a diff, asks for its runs and frees it.
void diff(benchmark::State& state) {
    const Pair& pair = loaded_pair(state);
    std::size_t changed = 0;
    for (auto _ : state) {
        orvdis_diff* made = nullptr;
        if (orvdis_diff_images(pair.old_image, pair.new_image, &made) != ORVDIS_OK) {
            std::abort();
        }
        std::size_t runs = 0;
        // Keeps the result in use, so that the optimizer cannot discard it.
        benchmark::DoNotOptimize(orvdis_diff_runs(made, &runs));
        changed = runs;
        orvdis_free_diff(made);
    }
    state.counters["runs"] = static_cast<double>(changed);
}

// The diff is made once, ahead of the loop, which leaves only the writing of its text in the
// timing.
void diff_text(benchmark::State& state) {
    const Pair& pair = loaded_pair(state);
    orvdis_diff* made = nullptr;
    if (orvdis_diff_images(pair.old_image, pair.new_image, &made) != ORVDIS_OK) {
        std::abort();
    }
    std::size_t written = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the bytes of one text and not the sum over all
        // passes.
        written = 0;
        benchmark::DoNotOptimize(
            orvdis_emit_diff(made, pair.old_image, pair.new_image, "a", "b", 3, 0, drop, &written));
    }
    state.counters["bytes"] = static_cast<double>(written);
    orvdis_free_diff(made);
}

}  // namespace

// Three sizes times two kinds gives six runs.
BENCHMARK(diff)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"n", "unrelated"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(diff_text)->Args({1'000'000, 0})->ArgNames({"n", "unrelated"})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
