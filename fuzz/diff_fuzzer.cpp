// libFuzzer target: two images from one input, diffed; see check_diff and
// check_diff_input in diff_checks.hpp for the input's form and what is
// checked.
#include "diff_checks.hpp"
#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return stop_on_fault(check_diff_input(data, size));
}
