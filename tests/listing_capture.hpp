// Test-only: loads images from bytes in memory and captures listings as
// strings, with no files involved.
#pragma once

#include <string>
#include <string_view>

#include "image.hpp"
#include "listing.hpp"

struct Loaded {
    int status = -1;
    std::string err;  // the message the program writes for the fault
    orvdis::Image image;
};

Loaded load_bytes(const std::string& bytes);
// The loader's message for a fault as the program writes it, with its
// newline; "" for none.
std::string message_line(const orvdis::LoadFault& fault);
// Builds the description first; a bad description fails the calling test.
Loaded load_description(std::string_view description);

// Gives a hand-made image without label flags its flags, as the loader
// sets them: images made past the cap are listed too.
void with_labels(orvdis::Image& image);

// Gives the image its label flags first.
std::string disassembly_of(orvdis::Image& image, std::string_view path = "t.ovb");
inline std::string disassembly_of(orvdis::Image&& image, std::string_view path = "t.ovb") {
    return disassembly_of(image, path);
}
std::string native_of(const orvdis::Image& image);
