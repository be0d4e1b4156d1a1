// A C++ program with names of its own that the library uses inside:
// Image, Pages, take_labels, OPNAME, load_image, status_of, describe. Linked
// with the static archive, it must build (no name defined twice) and both
// its names and the library's must keep their meaning (no inline merged
// with another of the same name). Lists the image it is given, then checks
// its own names.
#include <orvdis/orvdis.h>

#include <cstdio>
#include <cstring>

struct Pages {
    int count = 3;
    ~Pages() { count = 0; }
};

struct Image {
    unsigned long count = 7;
    Pages memory;
};

struct Labels {
    bool operator[](unsigned long j) const { return j == 42; }
};

inline const char* const OPNAME[] = {"mine"};

bool take_labels(Labels& /*labels*/, unsigned long count) {
    return count == 5;
}

int load_image(const char* path, Image& image) {
    image.count = std::strlen(path);
    return 9;
}

int status_of(const Image& image) {
    return static_cast<int>(image.count) + 1;
}

const char* describe(int fault) {
    return fault == 0 ? "all mine" : "still mine";
}

namespace {

int print(void* /*context*/, const char* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, stdout) == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: own_names <file.ovb>\n", stderr);
        return 1;
    }
    orvdis_image* loaded = nullptr;
    const int status = orvdis_load(argv[1], &loaded);
    if (status != ORVDIS_OK || orvdis_emit_disassembly(loaded, argv[1], print, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", orvdis_message(loaded));
        orvdis_free(loaded);
        return 1;
    }
    orvdis_free(loaded);
    Image image;
    Labels labels;
    const bool own = load_image("abc", image) == 9 && image.count == 3 && status_of(image) == 4 &&
                     take_labels(labels, 5) && labels[42] && !labels[1] &&
                     std::strcmp(OPNAME[0], "mine") == 0 && std::strcmp(describe(0), "all mine") == 0 &&
                     image.memory.count == 3 && std::strcmp(orvdis_mnemonic(1), "push") == 0;
    if (!own) {
        std::fputs("a name of the program's own was taken by the library's\n", stderr);
        return 1;
    }
    return 0;
}
