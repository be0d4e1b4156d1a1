/*
 * Wraps a FILE* as a ByteSource or a Sink and forwards to the overload of the same name, returning
 * its result unchanged.
 */
#include "stream_io.hpp"

namespace orvdis {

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
