#include "listing_capture.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "image_builder.hpp"

Loaded load_bytes(const std::string& bytes) {
    Loaded loaded;
    // fmemopen wants a non-empty buffer; an empty image file reads as /dev/null.
    std::string copy = bytes;
    std::FILE* in = copy.empty() ? std::fopen("/dev/null", "rb") : fmemopen(copy.data(), copy.size(), "rb");
    if (in == nullptr) {
        ADD_FAILURE() << "cannot open a stream over the bytes";
        return loaded;
    }
    testing::internal::CaptureStderr();
    loaded.status = read_image(in, loaded.image);
    loaded.err = testing::internal::GetCapturedStderr();
    std::fclose(in);
    return loaded;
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

// Runs a writer into an in-memory stream and returns what it wrote.
template <typename Write>
std::string capture(Write write) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(write(out), 0);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

}  // namespace

std::string disassembly_of(const Image& image, std::string_view path) {
    Labels labels;
    EXPECT_EQ(mark_labels(image, labels), status_ok);
    return capture([&](std::FILE* out) { return write_disassembly(out, path, image, labels); });
}

std::string native_of(const Image& image) {
    return capture([&](std::FILE* out) { return write_native(out, image); });
}
