// Test-only: whether a run can be traced with strace to make its calls
// fail. The tests that inject with strace skip, with this reason, where it
// cannot.
#pragma once

#include <string>

#include "run_program.hpp"
#include "sanitized.hpp"

// Why the program cannot be traced here, or nullptr when it can.
inline const char* cannot_trace() {
    if (std::string(ORVDIS_STRACE).empty()) {
        return "strace not found: the calls cannot be made to fail";
    }
    if (sanitized || under_emulator()) {
        return "the run must not be traced already: a leak checker or an emulator is";
    }
    return nullptr;
}
