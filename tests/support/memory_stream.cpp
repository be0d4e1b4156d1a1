#include "memory_stream.hpp"

#include <cstdlib>

std::FILE* open_bytes(const void* data, std::size_t size) {
    if (size == 0) {
        return std::fopen("/dev/null", "rb");
    }
    // Opened for reading only, so the buffer is never written.
    return fmemopen(const_cast<void*>(data), size, "rb");
}

int capture_output(const std::function<int(std::FILE*)>& write, std::string& text) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    if (out == nullptr) {
        text.clear();
        return -1;
    }
    const int result = write(out);
    std::fclose(out);
    text.assign(data, size);
    std::free(data);
    return result;
}
