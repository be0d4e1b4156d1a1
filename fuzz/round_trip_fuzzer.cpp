// libFuzzer target: see check_round_trip in fuzz_checks.hpp.
#include "fuzz_checks.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return stop_on_fault(check_round_trip(data, size));
}
