// Microbenchmarks of each stage of a run over generated images of 10,000,
// 100,000 and 1,000,000 instructions, of the long-operand mix (0) and the
// realistic mix (1): loading from a stream in memory, an image made from
// its fields with the label pass of its own, and the two writers into a
// stream that discards its bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "image.hpp"
#include "image_mix.hpp"
#include "listing.hpp"
#include "stream_io.hpp"

using namespace orvdis;

namespace {

// Generated once per size and kept: generating takes longer than listing.
const std::string& image_bytes(const benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Mix mix = state.range(1) == 0 ? Mix::long_operands : Mix::realistic;
    static std::map<std::pair<std::uint64_t, Mix>, std::string> cache;
    auto [it, fresh] = cache.try_emplace({count, mix});
    if (fresh) {
        it->second = make_image_bytes(count, mix);
    }
    return it->second;
}

Image loaded_image(const benchmark::State& state) {
    const std::string& bytes = image_bytes(state);
    std::FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    Image image;
    if (in == nullptr || read_image(in, image) != status_ok) {
        std::abort();
    }
    std::fclose(in);
    return image;
}

// A write-only stream that counts and drops what it is given, so the
// writers are timed without any device behind them.
ssize_t discard(void* cookie, const char*, size_t size) {
    *static_cast<std::uint64_t*>(cookie) += size;
    return static_cast<ssize_t>(size);
}

std::FILE* open_sink(std::uint64_t& written) {
    cookie_io_functions_t io{};
    io.write = discard;
    return fopencookie(&written, "w", io);
}

void report(benchmark::State& state, std::uint64_t count, std::uint64_t bytes_per_pass) {
    const auto passes = static_cast<std::uint64_t>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(passes * count));
    state.SetBytesProcessed(static_cast<std::int64_t>(passes * bytes_per_pass));
}

// Bytes per second here are image bytes read.
void load(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const std::string& bytes = image_bytes(state);
    for (auto _ : state) {
        std::FILE* in = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        Image image;
        const int status = read_image(in, image);
        std::fclose(in);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(image.operands);
    }
    report(state, count, bytes.size());
}

// Bytes per second here are opcode bytes scanned: an image made from its
// fields, its arrays copied and its flags set by the label pass of its
// own, as when a load could not have them before reading.
void label_pass(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Image image = loaded_image(state);
    for (auto _ : state) {
        Image made;
        LoadFault fault;
        const int status = image_from_fields(image.count, image.opcode, image.exponent,
                                             image.operands[0].data(), made, fault);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(made.labels.words);
    }
    report(state, count, count);
}

// Bytes per second here and below are listing bytes written.
void disassembly(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Image image = loaded_image(state);
    std::uint64_t written = 0;
    std::FILE* sink = open_sink(written);
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_disassembly(sink, "bench.ovb", image));
    }
    std::fflush(sink);
    std::fclose(sink);
    report(state, count, written / static_cast<std::uint64_t>(state.iterations()));
}

void native(benchmark::State& state) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    const Image image = loaded_image(state);
    std::uint64_t written = 0;
    std::FILE* sink = open_sink(written);
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_native(sink, image));
    }
    std::fflush(sink);
    std::fclose(sink);
    report(state, count, written / static_cast<std::uint64_t>(state.iterations()));
}

}  // namespace

// Each stage at every size, of both mixes.
void sizes_and_mixes(benchmark::internal::Benchmark* stage) {
    stage->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})->ArgNames({"n", "realistic"});
    stage->Unit(benchmark::kMillisecond);
}

BENCHMARK(load)->Apply(sizes_and_mixes);
BENCHMARK(label_pass)->Apply(sizes_and_mixes);
BENCHMARK(disassembly)->Apply(sizes_and_mixes);
BENCHMARK(native)->Apply(sizes_and_mixes);

BENCHMARK_MAIN();
