// Test-only: streams over memory, so that the loader and the writers run
// on bytes and strings with no file involved, and a stream that refuses
// writes when told to.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// A read-only stream over `size` bytes at `data`, or nullptr. An empty
// buffer, which fmemopen refuses, reads as /dev/null does.
std::FILE* open_bytes(const void* data, std::size_t size);

// Runs `write` on a stream into memory and sets `text` to what it wrote.
// Returns what `write` returned, or -1 if no memory stream could be opened.
int capture_output(const std::function<int(std::FILE*)>& write, std::string& text);

// What a refusing stream does: refuses its write call number `refused`
// (counting from 1; 0: every call), setting errno to `error` (0: a refusal
// without a reason), and appends every other call's bytes to `taken`.
struct Refuser {
    int refused = 0;
    int error = 0;
    int calls = 0;
    std::string taken{};
};

// A write-only stream over `refuser`, buffered as setvbuf's `buffering`
// says (_IOFBF and _IOLBF with 4096 bytes, or _IONBF), or nullptr.
std::FILE* open_refuser(Refuser& refuser, int buffering);
