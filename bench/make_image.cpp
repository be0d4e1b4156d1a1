// Bench-only: make_image [--mix long|realistic] COUNT OUTPUT writes a
// generated image of COUNT instructions (see image_mix.hpp) for
// whole-process timing; the long-operand mix unless told otherwise.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "image_mix.hpp"

namespace {

// The whole text must be a number: "100x" stops at the x and fails, as do an empty text, a sign
// and a value beyond 64 bits.
bool parse_count(std::string_view text, std::uint64_t& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc{} && end == text.data() + text.size();
}

// An unknown name returns false and leaves mix as it was.
bool parse_mix(std::string_view text, Mix& mix) {
    if (text == "long") {
        mix = Mix::long_operands;
    } else if (text == "realistic") {
        mix = Mix::realistic;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Mix mix = Mix::long_operands;
    const bool mix_given = argc == 5 && std::string_view(argv[1]) == "--mix";
    // Index of the count, with the output path right after it: 3 and 4 behind --mix and its value,
    // otherwise 1 and 2.
    const int first = mix_given ? 3 : 1;
    std::uint64_t count = 0;
    // The number of arguments is tested first, so the parsers to its right read only entries that
    // exist.
    if (argc != first + 2 || (mix_given && !parse_mix(argv[2], mix)) || !parse_count(argv[first], count)) {
        std::fputs("usage: make_image [--mix long|realistic] <count> <image.ovb>\n", stderr);
        return 1;
    }
    const std::string bytes = make_image_bytes(count, mix);
    const char* path = argv[first + 1];
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        std::perror(path);
        return 1;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // The close comes before the test of written, so the file is closed after a short write too
    // and an error in the final flush is noticed.
    if (std::fclose(out) != 0 || !written) {
        std::perror(path);
        return 1;
    }
    return 0;
}
