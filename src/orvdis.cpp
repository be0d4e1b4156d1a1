// orvdis: lists one Orvane bytecode image as a disassembly or, with
// --native, as numeric records.
//
// The run: scan the arguments, load the image, mark labels, open the
// output, write one listing, close. The output is opened only after the
// image has been read and closed, so a rejected image never touches it,
// and an image may be replaced by its own listing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "image.hpp"
#include "listing.hpp"

namespace {

constexpr const char* usage_line = "usage: orvdis <file.ovb> [--native] [--out <file>]\n";

struct Settings {
    const char* input = nullptr;
    const char* output = nullptr;  // none: standard output
    bool native = false;
};

// Arguments are matched whole. --out takes the next argument, whatever it
// is; a --out with nothing after it, and anything else, is the input path,
// the last one winning.
Settings scan_arguments(int argc, char** argv) {
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--native") == 0) {
            settings.native = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            settings.output = argv[++i];
        } else {
            settings.input = argv[i];
        }
    }
    return settings;
}

// Closes the output, standard output too: some file systems report a
// failed write-back only when the file is closed. The first error wins: a
// block the stream refused, then the close, reported as perror does, after
// `name`.
[[nodiscard]] int close_output(std::FILE* out, const char* name, int write_error) {
    if (std::fclose(out) != 0 && write_error == 0) {
        write_error = errno;
    }
    if (write_error == 0) {
        return status_ok;
    }
    errno = write_error;
    std::perror(name);
    return status_fault;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = scan_arguments(argc, argv);
    if (settings.input == nullptr) {
        std::fputs(usage_line, stderr);
        return status_fault;
    }

    Image image;
    if (const int status = load_image(settings.input, image)) {
        return status;
    }
    Labels labels;
    if (const int status = mark_labels(image, labels)) {
        return status;
    }

    std::FILE* out = stdout;
    if (settings.output != nullptr) {
        out = std::fopen(settings.output, "w");
        if (out == nullptr) {
            std::perror(settings.output);
            return status_fault;
        }
    }
    // The writers hand the stream whole blocks of the listing; a buffer of
    // its own would only split each block into two write calls.
    std::setvbuf(out, nullptr, _IONBF, 0);
    const int write_error =
        settings.native ? write_native(out, image) : write_disassembly(out, settings.input, image, labels);
    const int status =
        close_output(out, settings.output != nullptr ? settings.output : "write error", write_error);
    // The image and the flags are held until the process ends. Exiting
    // here, before their destructors run, leaves their pages to the
    // kernel's teardown of the process, which is cheaper than unmapping
    // them one mapping at a time first.
    std::exit(status);
}
