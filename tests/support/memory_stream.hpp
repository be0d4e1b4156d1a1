// Test-only: streams over memory, so that the loader and the writers run
// on bytes and strings with no file involved.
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
