// Bench-only: diff_pair_files edited|unrelated|inserted COUNT OLD NEW writes
// a pair of images (see diff_pair.hpp; inserted: one dup at index 5) for whole-process timing and peak
// memory; diff_pair_files diff OLD NEW loads two image files and diffs them, the text written to standard
// output, as a diff program would.
#include <orvdis/orvdis.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diff_pair.hpp"

namespace {

bool write_file(const char* path, const std::string& bytes) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    return std::fclose(out) == 0 && written;
}

int take(void* context, const char* bytes, std::size_t size) {
    return std::fwrite(bytes, 1, size, static_cast<std::FILE*>(context)) == size ? 0 : 5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (argc == 4 && mode == "diff") {
        orvdis_image* old_image = nullptr;
        orvdis_image* new_image = nullptr;
        orvdis_diff* diff = nullptr;
        if (orvdis_load(argv[2], &old_image) != ORVDIS_OK || orvdis_load(argv[3], &new_image) != ORVDIS_OK ||
            orvdis_diff_images(old_image, new_image, &diff) != ORVDIS_OK) {
            std::fputs("diff_pair_files: cannot load or diff\n", stderr);
            return 2;
        }
        const int error = orvdis_emit_diff(diff, old_image, new_image, argv[2], argv[3], 3, 0, take, stdout);
        const int same = orvdis_diff_same(diff);
        orvdis_free_diff(diff);
        orvdis_free(old_image);
        orvdis_free(new_image);
        return error != 0 ? 2 : (same != 0 ? 0 : 1);
    }
    if (argc == 5 && (mode == "edited" || mode == "unrelated" || mode == "inserted")) {
        const auto count = std::strtoull(argv[2], nullptr, 10);
        const auto pair = mode == "edited"     ? edited_pair(count, 100)
                          : mode == "inserted" ? inserted_pair(count, 5)
                                               : unrelated_pair(count);
        return write_file(argv[3], pair.first) && write_file(argv[4], pair.second) ? 0 : 1;
    }
    std::fputs(
        "usage: diff_pair_files edited|unrelated|inserted COUNT OLD NEW | diff_pair_files diff OLD NEW\n",
        stderr);
    return 2;
}
