// fuzz_seeds SOURCE_DIR OUT_DIR: writes the seed corpus for the fuzzers into
// OUT_DIR: the example images, every image that a golden case describes,
// and the saved fuzz regression inputs.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "image_builder.hpp"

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
    std::printf("%d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
