// fuzz_seeds SOURCE_DIR OUT_DIR: writes the seed corpus for the fuzzers into
// OUT_DIR: the example images, every image that a golden case describes,
// the pairs of the diff cases, the saved fuzz regression inputs, and recipes (fuzz_input.hpp) for the
// large images whose edges a short run should meet from its start.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "image_builder.hpp"

using namespace orvdis;

namespace fs = std::filesystem;

namespace {

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// A case file sets up images in "== image NAME" blocks that run to the next
// "== " line.
bool write_case_images(const fs::path& case_path, const fs::path& out_dir, int& written) {
    std::string text;
    if (!read_file(case_path.string(), text)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    std::string name;
    std::string description;
    auto flush = [&] {
        std::string bytes;
        std::string error;
        if (name.empty()) {
            return true;
        }
        if (!build_image(description, bytes, error)) {
            std::fprintf(stderr, "%s: %s: %s\n", case_path.c_str(), name.c_str(), error.c_str());
            return false;
        }
        ++written;
        return write_bytes(out_dir / (case_path.stem().string() + "-" + name), bytes);
    };
    while (std::getline(in, line)) {
        if (line.starts_with("== ")) {
            if (!flush()) {
                return false;
            }
            name.clear();
            description.clear();
            if (line.starts_with("== image ")) {
                name = line.substr(9);
            }
        } else if (!name.empty()) {
            description += line + "\n";
        }
    }
    return flush();
}

bool copy_files(const fs::path& from, const fs::path& out_dir, std::string_view extension, int& written) {
    if (!fs::is_directory(from)) {
        return true;
    }
    for (const auto& entry : fs::directory_iterator(from)) {
        // Notes beside the inputs are not inputs.
        const fs::path found = entry.path().extension();
        if (entry.is_regular_file() && found != ".md" && (extension.empty() || found == extension)) {
            fs::copy_file(entry.path(), out_dir / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
            ++written;
        }
    }
    return true;
}

// Records for a recipe to repeat with moving targets: a jump into the next
// copy (past the end from the last one), a conditional jump into the copy
// before (negative from the first) and a call within the copy, with plain
// instructions between.
std::string tile_of_jumps() {
    return recipe_record(1, 7) + recipe_record(19, 6) + recipe_record(20, -3) + recipe_record(2, 0) +
           recipe_record(22, 4);
}

// A diff case's two images as one input of the diff fuzzer: OLD's size
// in 4 bytes, OLD's bytes, NEW's bytes (diff_checks.hpp).
bool write_diff_case(const fs::path& case_path, const fs::path& out_dir, int& written) {
    std::string text;
    if (!read_file(case_path.string(), text)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    std::string descriptions[2];
    int at = -1;
    while (std::getline(in, line)) {
        if (line.starts_with("== ")) {
            at = line == "== old" ? 0 : line == "== new" ? 1 : -1;
        } else if (at >= 0) {
            descriptions[at] += line + "\n";
        }
    }
    std::string images[2];
    std::string error;
    for (int side = 0; side < 2; ++side) {
        if (!build_image(descriptions[side], images[side], error)) {
            std::fprintf(stderr, "%s: %s\n", case_path.c_str(), error.c_str());
            return false;
        }
    }
    std::string input;
    for (int byte = 0; byte < 4; ++byte) {
        input += static_cast<char>(images[0].size() >> (8 * byte));
    }
    ++written;
    return write_bytes(out_dir / ("diff-" + case_path.stem().string()), input + images[0] + images[1]);
}

struct Seed {
    const char* name;
    Recipe recipe;
};

// Each reaches one edge of the loader that raw inputs of a few kilobytes
// cannot: sizes are spelled as anchor, multiple and offset. The arrays
// (42 bytes an instruction) come in huge pages from 49,933 records, past
// the round trip's ceiling; the saved guard edge-huge-pages holds that
// size, and the two seeds near 2,900 records are plain mid-sized images on
// small pages, either side of no edge now.
std::vector<Seed> recipe_seeds() {
    const std::string jumps = tile_of_jumps();
    const std::string next = recipe_record(21, 1);  // each record names the next
    return {
        {"recipe-one-batch", {.records = {2, 1, 0}, .flags = flag_moving_targets, .tiles = jumps}},
        {"recipe-batch-and-one", {.records = {2, 1, 1}, .flags = flag_moving_targets, .tiles = jumps}},
        {"recipe-two-batches-but-one", {.records = {2, 2, -1}, .tiles = jumps + "\x05\x06"}},
        {"recipe-below-huge-pages", {.records = {0, 0, 2850}, .flags = flag_moving_targets, .tiles = jumps}},
        {"recipe-huge-pages", {.records = {0, 0, 2950}, .flags = flag_moving_targets, .tiles = jumps}},
        {"recipe-last-word-part", {.records = {1, 193, 37}, .flags = flag_moving_targets, .tiles = next}},
        {"recipe-cap-labels-to-end", {.records = {3, 1, 0}, .flags = flag_moving_targets, .tiles = next}},
        {"recipe-over-cap", {.records = {3, 1, 1}, .tiles = jumps}},
        {"recipe-cap-header-over", {.count_skew = 1, .records = {3, 1, 0}, .tiles = jumps}},
        {"recipe-cut-late-batch",
         {.records = {3, 1, 0},
          .cut = {2, 200, 5},
          .cut_offset = 17,
          .flags = flag_moving_targets,
          .tiles = jumps}},
        {"recipe-cut-at-batch-edge", {.records = {2, 3, 0}, .cut = {2, 2, 0}, .tiles = jumps}},
        {"recipe-cut-in-header", {.records = {2, 1, 0}, .cut = {0, 0, 0}, .cut_offset = -3, .tiles = jumps}},
        {"recipe-count-skew-back", {.count_skew = ~std::uint64_t{0}, .records = {2, 1, 0}, .tiles = jumps}},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fuzz_seeds <source-dir> <out-dir>\n", stderr);
        return 1;
    }
    const fs::path source = argv[1];
    const fs::path out_dir = argv[2];
    fs::create_directories(out_dir);
    int written = 0;
    copy_files(source / "examples", out_dir, ".ovb", written);
    copy_files(source / "tests" / "fuzz-regressions", out_dir, "", written);
    for (const auto& entry : fs::directory_iterator(source / "tests" / "cases")) {
        if (entry.path().extension() == ".case" && !write_case_images(entry.path(), out_dir, written)) {
            return 1;
        }
    }
    for (const auto& entry : fs::directory_iterator(source / "tests" / "diff-cases")) {
        if (entry.path().extension() == ".case" && !write_diff_case(entry.path(), out_dir, written)) {
            return 1;
        }
    }
    for (const Seed& seed : recipe_seeds()) {
        if (!write_bytes(out_dir / seed.name, encode_recipe(seed.recipe))) {
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
