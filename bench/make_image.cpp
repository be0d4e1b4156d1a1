// Bench-only: make_image COUNT OUTPUT writes a generated image of COUNT
// instructions (see image_mix.hpp) for whole-process timing.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_mix.hpp"

int main(int argc, char** argv) {
    std::uint64_t count = 0;
    if (argc != 3 || std::from_chars(argv[1], argv[1] + std::strlen(argv[1]), count).ptr !=
                         argv[1] + std::strlen(argv[1])) {
        std::fputs("usage: make_image <count> <image.ovb>\n", stderr);
        return 1;
    }
    const std::string bytes = make_image_bytes(count);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
