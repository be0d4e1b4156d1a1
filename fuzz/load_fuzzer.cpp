// libFuzzer target: see check_load in fuzz_checks.hpp.
#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return stop_on_fault(check_load(data, size));
}
