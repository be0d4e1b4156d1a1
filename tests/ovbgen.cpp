// Test-only: ovbgen DESCRIPTION OUTPUT writes the image a description gives.
#include <cstdio>
#include <fstream>
#include <string>

#include "image_builder.hpp"

// Returns 1 with a message on stderr for wrong usage or any failed step.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: ovbgen <description.txt> <image.ovb>\n", stderr);
        return 1;
    }
    std::string description;
    std::string bytes;
    std::string error;
    if (!read_file(argv[1], description)) {
        std::perror(argv[1]);
        return 1;
    }
    // The image is built whole in memory before the output is opened, so a bad description leaves
    // an existing output file as it was.
    if (!build_image(description, bytes, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so the check below also catches a late write error.
    out.close();
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
