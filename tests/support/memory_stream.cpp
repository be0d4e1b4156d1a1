/*
 * Backs stdio streams with memory through fmemopen, open_memstream and fopencookie. The buffer
 * given to open_bytes and the Refuser given to open_refuser must outlive the returned stream,
 * which the caller closes.
 */
#include "memory_stream.hpp"

#include <sys/types.h>

#include <cerrno>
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
    // Closing flushes the stream and settles data and size, so the copy must come after it; the
    // buffer is malloc's and is freed here.
    std::fclose(out);
    text.assign(data, size);
    std::free(data);
    return result;
}

namespace {

ssize_t refuser_write(void* cookie, const char* data, std::size_t size) {
    Refuser& refuser = *static_cast<Refuser*>(cookie);
    // The call is counted before the test: with refused at 2, call 1 is taken, call 2 refused and
    // call 3 taken.
    if (++refuser.calls == refuser.refused || refuser.refused == 0) {
        errno = refuser.error;
        // 0, not -1: glibc's cookie streams take -1 as a count and step
        // outside the caller's buffer.
        return 0;
    }
    refuser.taken.append(data, size);
    return static_cast<ssize_t>(size);
}

}  // namespace

std::FILE* open_refuser(Refuser& refuser, int buffering) {
    std::FILE* stream = fopencookie(&refuser, "w", {nullptr, refuser_write, nullptr, nullptr});
    if (stream != nullptr && std::setvbuf(stream, nullptr, buffering, 4096) != 0) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
