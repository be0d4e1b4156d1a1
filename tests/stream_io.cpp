#include "stream_io.hpp"

#include <cerrno>

namespace orvdis {

// A line-buffered stream may take a block and then fail to flush it, which
// fwrite does not report: its error flag tells.
int write_to_stream(void* stream, const char* bytes, std::size_t size) noexcept {
    auto* const out = static_cast<std::FILE*>(stream);
    errno = 0;
    if (std::fwrite(bytes, 1, size, out) != size || std::ferror(out)) {
        return errno != 0 ? errno : EIO;
    }
    return 0;
}

int read_image(std::FILE* in, Image& image) noexcept {
    ByteSource source{in};
    LoadFault fault;
    return read_image(source, image, fault);
}

int write_disassembly(std::FILE* out, std::string_view path, const Image& image) {
    return write_disassembly(stream_sink(out), path, image);
}

int write_native(std::FILE* out, const Image& image) {
    return write_native(stream_sink(out), image);
}

}  // namespace orvdis
