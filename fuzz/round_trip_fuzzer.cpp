// libFuzzer target: see check_round_trip in fuzz_checks.hpp.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string fault = check_round_trip(data, size);
    if (!fault.empty()) {
        // Standard error is closed while fuzzing (the loader's messages
        // would flood it); standard output stays open.
        std::printf("fault: %s\n", fault.c_str());
        std::fflush(stdout);
        std::abort();
    }
    return 0;
}
