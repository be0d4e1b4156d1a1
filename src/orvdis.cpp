// orvdis: lists one Orvane bytecode image as a disassembly or, with
// --native, as numeric records.
//
// The run: scan the arguments, load the image (its label flags too), then
// hand one listing to the output, opened with its first block, and close.
// A thin program over liborvdis, which writes nothing itself: the faults'
// messages and the exit statuses are this program's.
#include <orvdis/orvdis.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* usage_line = "usage: orvdis <file.ovb> [--native] [--out <file>]";

constexpr int status_ok = ORVDIS_OK;
constexpr int status_fault = ORVDIS_FAULT;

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

// Where the listing goes. A named output is opened when the first block
// of the listing arrives: by then the image is loaded and the listing has
// its block, so a rejected image or running out of memory never touches
// it, and an image may be replaced by its own listing.
struct Output {
    const char* path;  // none: standard output
    std::FILE* stream = nullptr;
    bool offered = false;  // the listing handed over a block
};

int take_block(void* context, const char* bytes, std::size_t size) {
    Output& output = *static_cast<Output*>(context);
    if (!output.offered) {
        output.offered = true;
        output.stream = output.path != nullptr ? std::fopen(output.path, "w") : stdout;
        if (output.stream == nullptr) {
            return errno;
        }
        // The listing comes in whole blocks; a buffer of the stream's own
        // would only split each into two write calls.
        std::setvbuf(output.stream, nullptr, _IONBF, 0);
    }
    // Unbuffered, a short write is the write's own error, in errno; should
    // a stream fail without saying why, EIO, never 0, which would pass a
    // cut listing as whole.
    errno = 0;
    if (std::fwrite(bytes, 1, size, output.stream) != size) {
        return errno != 0 ? errno : EIO;  // GCOVR_EXCL_BR_LINE: write(2) always says why
    }
    return 0;
}

// A fault's message on its own line, and its status.
int report(const char* message, int status) {
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    return status;
}

// Closes the output, standard output too: some file systems report a
// failed write-back only when the file is closed. The first error wins: no
// block for the listing ("oom"), the output that could not be opened or a
// block it refused, then the close, reported as perror does, after the
// output's name.
[[nodiscard]] int close_output(const Output& output, int error) {
    if (!output.offered) {
        return report("oom", status_fault);
    }
    if (output.stream != nullptr && std::fclose(output.stream) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        return status_ok;
    }
    errno = error;
    std::perror(output.path != nullptr ? output.path : "write error");
    return status_fault;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = scan_arguments(argc, argv);
    if (settings.input == nullptr) {
        return report(usage_line, status_fault);
    }
    orvdis_image* image = nullptr;
    // Held until the process ends: its memory may take the pages quickest
    // to fill.
    if (const int status = orvdis_load_with(settings.input, ORVDIS_LOAD_BRIEF, &image)) {
        report(orvdis_message(image), status);
        orvdis_free(image);
        return status;
    }
    Output output{settings.output};
    const int error = settings.native ? orvdis_emit_native(image, take_block, &output)
                                      : orvdis_emit_disassembly(image, settings.input, take_block, &output);
    // The image is held until the process ends: exiting here leaves its
    // pages to the kernel's teardown of the process, which is cheaper than
    // unmapping them one mapping at a time first.
    std::exit(close_output(output, error));
}
