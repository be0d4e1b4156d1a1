// libFuzzer target: see check_load in fuzz_checks.hpp, and expand_input in
// fuzz_input.hpp for what an input stands for.
#include <vector>

#include "fuzz_checks.hpp"
#include "fuzz_input.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> storage;
    const auto image = expand_input(data, size, load_ceiling, storage);
    return stop_on_fault(check_load(image.data(), image.size()));
}
