// The common end of every libFuzzer target: a failed check becomes a crash
// that libFuzzer records, with the fault printed first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline int stop_on_fault(const std::string& fault) {
    if (!fault.empty()) {
        // fuzz/run closes standard error (the loader's messages would flood
        // it); standard output stays open.
        std::printf("fault: %s\n", fault.c_str());
        std::fflush(stdout);
        std::abort();
    }
    return 0;
}
