// Test-only: golden_data CASES OUT writes the golden cases of the folder
// CASES out as data, so that the Python and JavaScript tests read them
// with no parser of the .case format of their own. For each case NAME:
//   OUT/NAME/start/            the files the run starts with (images built)
//   OUT/NAME/expected/stdout   and stderr: the run's expected output
//   OUT/NAME/expected/files/   each file the run must leave
// and OUT/manifest.json, which lists the cases: name, args, stdout_file
// (null when captured), start, setup (kind and name of each file), stdout,
// stderr, status, signal (0: none) and files ({name, path} or {name,
// removed: true}), paths relative to OUT. OUT is replaced whole.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "golden_case.hpp"
#include "image_builder.hpp"

namespace fs = std::filesystem;

namespace {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20) {
            char escaped[7];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t j = 0; j < items.size(); ++j) {
        out += (j == 0 ? "" : ", ") + items[j];
    }
    return out + "]";
}

bool write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out.flush());
}

// A file name of the case's own folder, never a path out of it.
bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Writes one case's folder and gives its manifest entry, or says why not.
bool write_case(const fs::path& case_file, const fs::path& out, std::string& entry, std::string& error) {
    const std::string name = case_file.stem().string();
    std::string text;
    if (!read_file(case_file.string(), text)) {
        error = "cannot read";
        return false;
    }
    const GoldenCase c = parse_case(text);
    Expected expected;
    if (!read_expected(c.expected, expected, error)) {
        return false;
    }
    const fs::path start = out / name / "start";
    const fs::path files = out / name / "expected" / "files";
    fs::create_directories(start);
    fs::create_directories(files);

    std::vector<std::string> setup;
    for (const SetupFile& file : c.setup) {
        if (!plain_name(file.name)) {
            error = "not a plain file name: " + file.name;
            return false;
        }
        std::string bytes = file.content;
        if (file.kind == "dir") {
            fs::create_directory(start / file.name);
        } else if (file.kind == "image" && !build_image(file.content, bytes, error)) {
            error.insert(0, file.name + ": ");
            return false;
        } else if (file.kind != "image" && file.kind != "given") {
            error = "unknown setup block: " + file.kind;
            return false;
        }
        if (file.kind != "dir" && !write_bytes(start / file.name, bytes)) {
            error = "cannot write " + (start / file.name).string();
            return false;
        }
        setup.push_back("{\"kind\": " + json_string(file.kind) + ", \"name\": " + json_string(file.name) +
                        "}");
    }

    std::vector<std::string> left;
    for (const ExpectedFile& file : expected.files) {
        if (!plain_name(file.name)) {
            error = "not a plain file name: " + file.name;
            return false;
        }
        if (file.removed) {
            left.push_back("{\"name\": " + json_string(file.name) + ", \"removed\": true}");
            continue;
        }
        if (!write_bytes(files / file.name, file.content)) {
            error = "cannot write " + (files / file.name).string();
            return false;
        }
        left.push_back("{\"name\": " + json_string(file.name) +
                       ", \"path\": " + json_string(name + "/expected/files/" + file.name) + "}");
    }
    if (!write_bytes(out / name / "expected" / "stdout", expected.out) ||
        !write_bytes(out / name / "expected" / "stderr", expected.err)) {
        error = "cannot write the expected output";
        return false;
    }

    std::vector<std::string> args;
    for (const std::string& arg : c.args) {
        args.push_back(json_string(arg));
    }
    entry = "    {\"name\": " + json_string(name) + ",\n     \"args\": " + json_list(args) +
            ",\n     \"stdout_file\": " + (c.stdout_path.empty() ? "null" : json_string(c.stdout_path)) +
            ",\n     \"start\": " + json_string(name + "/start") + ",\n     \"setup\": " + json_list(setup) +
            ",\n     \"stdout\": " + json_string(name + "/expected/stdout") +
            ",\n     \"stderr\": " + json_string(name + "/expected/stderr") +
            ",\n     \"status\": " + std::to_string(expected.status) +
            ",\n     \"signal\": " + std::to_string(expected.signal) +
            ",\n     \"files\": " + json_list(left) + "}";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: golden_data <cases folder> <output folder>\n", stderr);
        return 2;
    }
    const fs::path cases = argv[1];
    const fs::path out = argv[2];
    // Replaced whole, so that a removed case leaves nothing behind; but only
    // a folder this program made (it marks it first), never another.
    const fs::path mark = out / ".golden_data";
    std::error_code failed;
    if (fs::exists(out) && !fs::is_empty(out) && !fs::exists(mark)) {
        std::fprintf(stderr, "golden_data: %s was not made by golden_data; not replacing it\n", out.c_str());
        return 1;
    }
    fs::remove_all(out, failed);
    fs::create_directories(out, failed);
    if (failed || !write_bytes(mark, "")) {
        std::fprintf(stderr, "golden_data: cannot make %s: %s\n", out.c_str(), failed.message().c_str());
        return 1;
    }

    std::vector<fs::path> case_files;
    for (const auto& file : fs::directory_iterator(cases, failed)) {
        if (file.path().extension() == ".case") {
            case_files.push_back(file.path());
        }
    }
    if (failed || case_files.empty()) {
        std::fprintf(stderr, "golden_data: no cases in %s\n", cases.c_str());
        return 1;
    }
    std::sort(case_files.begin(), case_files.end());

    std::string manifest = "{\"cases\": [\n";
    for (const fs::path& case_file : case_files) {
        std::string entry;
        std::string error;
        if (!write_case(case_file, out, entry, error)) {
            std::fprintf(stderr, "golden_data: %s: %s\n", case_file.c_str(), error.c_str());
            return 1;
        }
        manifest += (manifest.back() == '\n' ? "" : ",\n") + entry;
    }
    manifest += "\n]}\n";
    if (!write_bytes(out / "manifest.json", manifest)) {
        std::fprintf(stderr, "golden_data: cannot write %s\n", (out / "manifest.json").c_str());
        return 1;
    }
    std::printf("golden_data: %zu cases in %s\n", case_files.size(), out.c_str());
    return 0;
}
