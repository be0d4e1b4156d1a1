// orvdis-diff: what changed between two Orvane bytecode images, in the
// unified form of diff -u, instruction by instruction.
//
// The run: scan the arguments, load both images, diff them, and hand the
// diff's text to standard output. A thin program over liborvdis, which
// formats everything: the options, the faults' messages and the exit
// statuses, diff's own (0 same, 1 different, 2 trouble), are this
// program's. Git's external diff driver calls it with seven arguments,
// or the path alone for an unmerged one.
#include <orvdis/orvdis.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* usage_line = "usage: orvdis-diff [-U N] [--native] [--color[=WHEN]] OLD NEW";

constexpr int status_same = 0;
constexpr int status_different = 1;
constexpr int status_trouble = 2;

// The name diff and git give a file that is not there: read as an image
// of no instructions, so that an added or deleted image shows whole.
constexpr const char* null_device = "/dev/null";

enum class Color { never, always, automatic };

// Operands: OLD NEW, or git's path old-file old-hex old-mode new-file
// new-hex new-mode, and after a rename the new path and git's note of it.
constexpr int max_operands = 9;

struct Settings {
    bool usage = false;  // the arguments make no run
    unsigned context = 3;
    bool native = false;
    Color color = Color::automatic;
    const char* operands[max_operands] = {};
    int operand_count = 0;
};

// A context length: decimal digits alone; more than any image holds is
// the same as the most.
bool scan_context(const char* text, unsigned& context) {
    if (*text == '\0') {
        return false;
    }
    unsigned long long value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        value = value > UINT_MAX ? value : value * 10 + static_cast<unsigned>(*c - '0');
    }
    context = value > UINT_MAX ? UINT_MAX : static_cast<unsigned>(value);
    return true;
}

bool scan_color(const char* when, Color& color) {
    if (std::strcmp(when, "never") == 0) {
        color = Color::never;
    } else if (std::strcmp(when, "always") == 0) {
        color = Color::always;
    } else if (std::strcmp(when, "auto") == 0) {
        color = Color::automatic;
    } else {
        return false;
    }
    return true;
}

bool starts_with(const char* text, const char* prefix, const char*& rest) {
    const std::size_t size = std::strlen(prefix);
    if (std::strncmp(text, prefix, size) != 0) {
        return false;
    }
    rest = text + size;
    return true;
}

// diff's conventions: options anywhere until "--"; -U N, -UN,
// --unified=N and --unified N; --native; --color alone (always) or
// --color=WHEN. A lone "-" is a file name, as orvdis takes it. A path
// alone is git's unmerged path, taken only when git is the caller.
Settings scan_arguments(int argc, char** argv, bool git_driver) {
    Settings settings;
    bool options = true;
    for (int i = 1; i < argc && !settings.usage; ++i) {
        const char* arg = argv[i];
        const char* rest = nullptr;
        if (!options || arg[0] != '-' || arg[1] == '\0') {
            if (settings.operand_count == max_operands) {
                settings.usage = true;
            } else {
                settings.operands[settings.operand_count++] = arg;
            }
        } else if (std::strcmp(arg, "--") == 0) {
            options = false;
        } else if (std::strcmp(arg, "--native") == 0) {
            settings.native = true;
        } else if (std::strcmp(arg, "--color") == 0) {
            settings.color = Color::always;
        } else if (starts_with(arg, "--color=", rest)) {
            settings.usage = !scan_color(rest, settings.color);
        } else if (std::strcmp(arg, "-U") == 0 || std::strcmp(arg, "--unified") == 0) {
            settings.usage = i + 1 == argc || !scan_context(argv[++i], settings.context);
        } else if (starts_with(arg, "--unified=", rest) || starts_with(arg, "-U", rest)) {
            settings.usage = !scan_context(rest, settings.context);
        } else {
            settings.usage = true;
        }
    }
    // Two operands, or git's one, seven or nine.
    const int n = settings.operand_count;
    settings.usage = settings.usage || !(n == 2 || n == 7 || n == 9 || (n == 1 && git_driver));
    return settings;
}

// Git sets these for each path it hands an external diff driver.
bool called_by_git() {
    return std::getenv("GIT_DIFF_PATH_TOTAL") != nullptr || std::getenv("GIT_DIFF_PATH_COUNTER") != nullptr;
}

// One side of the diff: the file read, the name its header and its faults
// give it.
struct Side {
    const char* path;
    std::string name;
};

// Git names both sides after the path in the repository, with its a/ and
// b/ in front; a side that is not there stays /dev/null.
void name_git_side(Side& side, const char* file, const char* prefix, const char* path) {
    side.path = file;
    side.name = null_device;
    if (std::strcmp(file, null_device) != 0) {
        side.name.assign(prefix).append(path);
    }
}

void name_sides(const Settings& settings, Side& old_side, Side& new_side) {
    const char* const* operand = settings.operands;
    if (settings.operand_count == 2) {
        old_side = {operand[0], operand[0]};
        new_side = {operand[1], operand[1]};
        return;
    }
    name_git_side(old_side, operand[1], "a/", operand[0]);
    name_git_side(new_side, operand[4], "b/", settings.operand_count == 9 ? operand[7] : operand[0]);
}

// A fault's message on its own line.
void report(const std::string& message) {
    std::fputs(message.c_str(), stderr);
    std::fputc('\n', stderr);
}

// Loads one side, reporting its fault after the side's name, with the
// message orvdis gives (for a path that cannot be opened, the system's
// text, as perror writes it).
[[nodiscard]] bool load_side(const Side& side, orvdis_image** image) {
    // /dev/null stands for no image: one of no instructions. Images are
    // held until the process ends: their memory may take the pages
    // quickest to fill.
    const int status = std::strcmp(side.path, null_device) == 0
                           ? orvdis_from_fields(0, nullptr, nullptr, nullptr, image)
                           : orvdis_load_with(side.path, ORVDIS_LOAD_BRIEF, image);
    if (status == ORVDIS_OK) {
        return true;
    }
    // orvdis's report of a path that cannot be opened already starts with
    // the path; git's sides are named after the repository's path instead.
    if (orvdis_fault_kind(*image) != ORVDIS_UNOPENABLE) {
        report(side.name + ": " + orvdis_message(*image));
    } else if (side.name == side.path) {
        report(orvdis_message(*image));
    } else {
        report(side.name + ": " + orvdis_error_text(*image));
    }
    return false;
}

// Colour on a terminal alone, and not when the user's NO_COLOR says no.
bool use_color(Color color) {
    if (color != Color::automatic) {
        return color == Color::always;
    }
    const char* const no_color = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) == 1 && (no_color == nullptr || *no_color == '\0');
}

// Standard output, as orvdis writes its listing there: unbuffered, since
// the text comes in whole blocks, and set so when the first one comes.
struct Output {
    bool offered = false;  // the text handed over a block
};

int take_block(void* context, const char* bytes, std::size_t size) {
    Output& output = *static_cast<Output*>(context);
    if (!output.offered) {
        output.offered = true;
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    }
    // A short write is the write's own error, in errno; EIO, never 0,
    // should the stream fail without saying why.
    errno = 0;
    if (std::fwrite(bytes, 1, size, stdout) != size) {
        return errno != 0 ? errno : EIO;  // GCOVR_EXCL_BR_LINE: write(2) always says why
    }
    return 0;
}

// Closes standard output, which may report a failed write only then: 0,
// or the status of trouble. The first error wins: no block for the text
// ("oom"), a block refused, then the close, reported as orvdis reports
// them.
[[nodiscard]] int close_output(const Output& output, int error) {
    if (error == ENOMEM && !output.offered) {
        report("oom");
        return status_trouble;
    }
    if (std::fclose(stdout) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        return 0;
    }
    errno = error;
    std::perror("write error");
    return status_trouble;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = scan_arguments(argc, argv, called_by_git());
    if (settings.usage) {
        report(usage_line);
        return status_trouble;
    }
    if (settings.operand_count == 1) {
        // A path left unmerged by a merge has no two sides: said as git's
        // own diff says it, with the status git wants from a driver.
        const std::string line = std::string("* Unmerged path ") + settings.operands[0] + "\n";
        Output output;
        return close_output(output, take_block(&output, line.data(), line.size()));
    }
    Side old_side;
    Side new_side;
    name_sides(settings, old_side, new_side);
    orvdis_image* old_image = nullptr;
    orvdis_image* new_image = nullptr;
    // Both sides are loaded, so that a fault on each is reported.
    const bool old_loaded = load_side(old_side, &old_image);
    const bool new_loaded = load_side(new_side, &new_image);
    // The images, good or not, are held until the process ends, as below.
    if (!old_loaded || !new_loaded) {
        std::exit(status_trouble);
    }
    orvdis_diff* diff = nullptr;
    if (orvdis_diff_images(old_image, new_image, &diff) != ORVDIS_OK) {
        report("oom");
        std::exit(status_trouble);
    }
    const unsigned flags =
        (settings.native ? ORVDIS_DIFF_NATIVE : 0u) | (use_color(settings.color) ? ORVDIS_DIFF_COLOR : 0u);
    Output output;
    const int error = orvdis_emit_diff(diff, old_image, new_image, old_side.name.c_str(),
                                       new_side.name.c_str(), settings.context, flags, take_block, &output);
    if (const int status = close_output(output, error)) {
        std::exit(status);
    }
    // Git takes any status but 0 as its driver dying.
    const bool git = settings.operand_count != 2;
    // The images are held until the process ends, as orvdis holds its
    // own: the kernel's teardown frees their pages more cheaply.
    std::exit(orvdis_diff_same(diff) != 0 || git ? status_same : status_different);
}
