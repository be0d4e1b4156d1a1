/*
 * Turns descriptions or raw bytes into images, and images into listing strings, so that tests can
 * compare both in memory. A description is first built into bytes, which then take the same path
 * through read_image as bytes given directly. Disassembly fills in missing label flags before
 * writing, while the native listing takes the image as it is.
 */
#include "listing_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "image_builder.hpp"
#include "memory_stream.hpp"
#include "stream_io.hpp"

using namespace orvdis;

Loaded load_bytes(const std::string& bytes) {
    Loaded loaded;
    std::FILE* in = open_bytes(bytes.data(), bytes.size());
    if (in == nullptr) {
        ADD_FAILURE() << "cannot open a stream over the bytes";
        // No load ran, so status keeps its initial -1 and err stays empty.
        return loaded;
    }
    ByteSource source{in};
    LoadFault fault;
    loaded.status = read_image(source, loaded.image, fault);
    loaded.err = message_line(fault);
    std::fclose(in);
    return loaded;
}

std::string message_line(const LoadFault& fault) {
    char text[32];
    const std::string message = describe(fault, text);
    return message.empty() ? message : message + "\n";
}

Loaded load_description(std::string_view description) {
    std::string bytes;
    std::string error;
    if (!build_image(description, bytes, error)) {
        ADD_FAILURE() << "bad description: " << error;
        return {};
    }
    return load_bytes(bytes);
}

namespace {

// Runs a writer into memory and returns what it wrote.
std::string capture(const std::function<int(std::FILE*)>& write) {
    std::string text;
    // A failed write marks the test failed without stopping it; text is returned either way.
    EXPECT_EQ(capture_output(write, text), 0);
    return text;
}

}  // namespace

void with_labels(Image& image) {
    // Existing flags are kept, so opcodes or operands changed after a first listing do not update
    // the labels.
    if (image.labels.words != nullptr) {
        return;
    }
    // Images past the cap, which no load gives, are listed too: their
    // flags are set here, by the table, as the loader sets them.
    if (!take_labels(image.labels, image.count)) {
        std::abort();
    }
    for (std::size_t j = 0; j < image.count; ++j) {
        // The cast below relies on this check to turn down targets outside the image: with count
        // 5, a jump to 4 sets flag 4, while 5 or -1 sets none.
        if (names_label(image.opcode[j], image.operands[j][0], image.count)) {
            image.labels.set(static_cast<std::size_t>(image.operands[j][0]));
        }
    }
}

std::string disassembly_of(Image& image, std::string_view path) {
    with_labels(image);
    return capture([&](std::FILE* out) { return write_disassembly(out, path, image); });
}

std::string native_of(const Image& image) {
    return capture([&](std::FILE* out) { return write_native(out, image); });
}
