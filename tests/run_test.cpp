// Runs of the built binary that golden files cannot describe: large or
// generated images, resource limits and devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "image.hpp"
#include "image_builder.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"
#include "traced.hpp"

using namespace orvdis;

namespace {

// Under an emulator, address-space limits and peak memory take in the
// emulator's own mappings and its translated code, not the program's
// alone; those rows run in the native builds.
constexpr const char* emulated_memory =
    "under an emulator the limit and the peak count the emulator's own memory";
constexpr const char* sanitized_limit =
    "a sanitizer's shadow memory cannot be mapped under an address-space limit";

// Why this build cannot measure the program's own memory, or nullptr when
// it can; `sanitizer` says why for a sanitizer build.
const char* cannot_measure_memory(const char* sanitizer) {
    if (sanitized) {
        return sanitizer;
    }
    return under_emulator() ? emulated_memory : nullptr;
}

// `count` instructions cycling through every opcode, labels included.
std::string big_description(std::uint64_t count) {
    std::string text = "image " + std::to_string(count) + "\n";
    for (std::uint64_t j = 0; j < count; ++j) {
        const std::uint64_t code = j % 32;
        text += "native " + std::to_string(code) + " 3 " + std::to_string((j * 7) % count) + " -2 3 -4 5\n";
    }
    return text;
}

TEST(Run, OutOfMemoryUnderAddressSpaceLimit) {
    if (const char* why = cannot_measure_memory(sanitized_limit)) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_image(work.path() / "big.ovb", "image 1000000");
    // Enough to start the program, far too little for 42 MB of arrays.
    const RunResult run =
        run_program(orvdis_binary(), {"big.ovb", "--out", "out.txt"}, {work.path(), "", 24ull << 20});
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(work.path() / "out.txt"));
}

// The largest image the cap allows, every record present: written in
// blocks, so that this process stays small. A forked child starts with its
// parent's resident size, and getrusage counts that in the child's peak.
void write_full_size_image(const std::filesystem::path& path) {
    // Every opcode in turn; jumps and calls name targets all over the image.
    ASSERT_TRUE(write_generated_image(path.string(), ImageHeader{1'000'000}, 1'000'000, [](std::uint64_t j) {
        return ImageRecord{.opcode = static_cast<std::uint8_t>(j % 32),
                           .exponent = 3,
                           .operands = {static_cast<std::int64_t>(j * 7 % 1'000'000)}};
    })) << path;
}

std::size_t count_newlines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Both listings of a full-size image keep the peak memory of the run near
// the image's own 42 MB of arrays.
TEST(Run, FullSizeImageListsInUnder50MB) {
    if (const char* why = cannot_measure_memory(
            "a sanitizer's shadow memory and quarantine make peak memory meaningless")) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_full_size_image(work.path() / "big.ovb");
    for (const bool native : {false, true}) {
        std::vector<std::string> args = {"big.ovb", "--out", "list.txt"};
        if (native) {
            args.push_back("--native");
        }
        const RunResult run = run_program(orvdis_binary(), args, {work.path(), "", 0});
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_LT(run.max_rss_kb, 50 * 1024) << (native ? "native" : "disassembly");
        std::string listing;
        ASSERT_TRUE(read_file((work.path() / "list.txt").string(), listing));
        if (native) {
            EXPECT_EQ(count_newlines(listing), 1000002u);
            EXPECT_TRUE(listing.ends_with("\nnative 31 3 999993 0 0 0 0\n"));
        } else {
            EXPECT_TRUE(listing.starts_with("; disassembly of big.ovb (1000000 instructions)\n"));
            EXPECT_TRUE(listing.ends_with("\n  [999999] op31 ?\n"));
        }
    }
}

struct FullDeviceCase {
    const char* name;
    std::uint64_t count;  // small fits the stream's buffer, large does not, 0 gives the heading alone
    bool named;           // --out /dev/full, or standard output redirected there
    bool native;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FullDeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteErrors : public testing::TestWithParam<FullDeviceCase> {};

TEST_P(WriteErrors, AreReportedOnAFullDevice) {
    const FullDeviceCase& c = GetParam();
    TempDir work;
    write_image(work.path() / "p.ovb", big_description(c.count));
    std::vector<std::string> args = {"p.ovb"};
    if (c.native) {
        args.push_back("--native");
    }
    if (c.named) {
        args.insert(args.end(), {"--out", "/dev/full"});
    }
    const RunResult run = run_program(orvdis_binary(), args, {work.path(), c.named ? "" : "/dev/full", 0});
    const std::string reason = std::string(std::strerror(ENOSPC)) + "\n";
    EXPECT_EQ(run.err, (c.named ? "/dev/full: " : "write error: ") + reason);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
}

const FullDeviceCase full_device_cases[] = {
    {"SmallToStdout", 3, false, false},      {"LargeToStdout", 50000, false, false},
    {"SmallToNamed", 3, true, false},        {"LargeToNamed", 50000, true, false},
    {"SmallNativeToStdout", 3, false, true}, {"LargeNativeToNamed", 50000, true, true},
    {"EmptyToStdout", 0, false, false},      {"EmptyNativeToNamed", 0, true, true},
};

INSTANTIATE_TEST_SUITE_P(Run, WriteErrors, testing::ValuesIn(full_device_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A large listing written to a file equals the one written to stdout.
TEST(Run, LargeListingSameToFileAndStdout) {
    TempDir work;
    write_image(work.path() / "p.ovb", big_description(50000));
    for (const char* mode : {"", "--native"}) {
        std::vector<std::string> args = {"p.ovb"};
        if (*mode != '\0') {
            args.push_back(mode);
        }
        const RunResult to_stdout = run_program(orvdis_binary(), args, {work.path(), "", 0});
        args.insert(args.end(), {"--out", "list.txt"});
        const RunResult to_file = run_program(orvdis_binary(), args, {work.path(), "", 0});
        std::string written;
        ASSERT_TRUE(read_file((work.path() / "list.txt").string(), written));
        EXPECT_EQ(to_stdout.status, 0);
        EXPECT_EQ(to_file.status, 0);
        EXPECT_EQ(to_file.out, "");
        EXPECT_EQ(written, to_stdout.out);
        EXPECT_GT(written.size(), 500000u);  // far past the stream's and the buffer's size
    }
}

// The native listing read back by the image builder gives the same image,
// so listing it again gives the same text.
TEST(Run, NativeListingIsAFixedPoint) {
    TempDir work;
    std::mt19937_64 rng(7);
    std::string description = "image 300\nheader-reserved 9 9 9\n";
    for (int j = 0; j < 300; ++j) {
        description += "record-reserved " + std::to_string(rng() % 256) + " 1 2 3 4 5\n";
        description += "native " + std::to_string(rng() % 256) + " " + std::to_string(rng() % 256);
        for (int slot = 0; slot < 5; ++slot) {
            // Appended apart: `" " + std::string` inserts at the front of the
            // number, where GCC 12 at -O3 warns falsely (-Wrestrict).
            description += ' ';
            description += std::to_string(static_cast<std::int64_t>(rng() >> (rng() % 64)));
        }
        description += "\n";
    }
    write_image(work.path() / "a.ovb", description);
    const RunResult first = run_program(orvdis_binary(), {"a.ovb", "--native"}, {work.path(), "", 0});
    ASSERT_EQ(first.status, 0) << first.err;
    write_image(work.path() / "b.ovb", first.out);
    const RunResult second = run_program(orvdis_binary(), {"--native", "b.ovb"}, {work.path(), "", 0});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.out, first.out);
    const RunResult listing_a = run_program(orvdis_binary(), {"a.ovb"}, {work.path(), "", 0});
    const RunResult listing_b = run_program(orvdis_binary(), {"b.ovb"}, {work.path(), "", 0});
    EXPECT_EQ(listing_a.out.substr(listing_a.out.find('\n')), listing_b.out.substr(listing_b.out.find('\n')));
}

// An image file may hold any number of bytes after its records: one past
// 4 GiB (a hole, costing no disk) lists as the image alone does, on 32-bit
// hosts too.
TEST(Run, ImageFileLargerThan4GiB) {
    TempDir work;
    const std::string description =
        "image 3\nnative 19 0 2 0 0 0 0\nnative 1 7 -5 0 0 0 0\nnative 12 0 0 0 0 0 0\n";
    write_image(work.path() / "small.ovb", description);
    write_image(work.path() / "large.ovb", description);
    std::filesystem::resize_file(work.path() / "large.ovb", (std::uintmax_t{4} << 30) + 4096);
    for (const char* mode : {"", "--native"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> small_args = {"small.ovb"};
        std::vector<std::string> large_args = {"large.ovb"};
        if (*mode != '\0') {
            small_args.push_back(mode);
            large_args.push_back(mode);
        }
        const RunResult small = run_program(orvdis_binary(), small_args, {work.path(), "", 0});
        const RunResult large = run_program(orvdis_binary(), large_args, {work.path(), "", 0});
        ASSERT_EQ(small.status, 0) << small.err;
        EXPECT_EQ(large.err, "");
        EXPECT_EQ(large.status, 0);
        std::string expected = small.out;
        if (*mode == '\0') {
            expected.replace(expected.find("small.ovb"), 9, "large.ovb");
        }
        EXPECT_EQ(large.out, expected);
    }
}

// Every run the README shows ("    $ orvdis ARGS" and the lines below it,
// up to the next prompt or the end of the block) writes exactly that,
// run from the top of the checkout.
TEST(Run, ReadmeShowsRunsAsTheyAre) {
    std::string readme;
    ASSERT_TRUE(read_file(std::string(ORVDIS_SOURCE_DIR) + "/README.md", readme));
    const std::string indent = "    ";
    const std::string prompt = indent + "$ orvdis ";
    std::istringstream lines(readme);
    std::vector<std::pair<std::string, std::string>> shown;  // arguments, output
    bool in_run = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prompt, 0) == 0) {
            shown.emplace_back(line.substr(prompt.size()), "");
            in_run = true;
        } else if (in_run && line.rfind(indent, 0) == 0 && line.rfind(indent + "$", 0) != 0) {
            shown.back().second += line.substr(indent.size()) + "\n";
        } else {
            in_run = false;
        }
    }
    ASSERT_FALSE(shown.empty()) << "README.md shows no run";
    for (const auto& [arguments, output] : shown) {
        std::vector<std::string> args;
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            args.push_back(word);
        }
        const RunResult run = run_program(orvdis_binary(), args, {ORVDIS_SOURCE_DIR, "", 0});
        ASSERT_EQ(run.status, 0) << "orvdis " << arguments << ": " << run.err;
        EXPECT_EQ(first_difference(run.out, output), "") << "README.md, orvdis " << arguments;
    }
}

}  // namespace

namespace {

// A new output file gets 0666 less the file-creation mask.
TEST(Run, NewOutputFileModeFollowsUmask) {
    TempDir work;
    write_image(work.path() / "p.ovb", "image 1\nnative 12 0 0 0 0 0 0");
    const mode_t old_mask = umask(027);
    const RunResult run = run_program(orvdis_binary(), {"p.ovb", "--out", "list.txt"}, {work.path(), "", 0});
    umask(old_mask);
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat info {};
    ASSERT_EQ(stat((work.path() / "list.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

// The native listing never depends on the path it was read from.
TEST(Run, NativeListingSameUnderTwoNames) {
    TempDir work;
    write_image(work.path() / "a.ovb", "image 2\nnative 19 1 1 2 3 4 5\nnative 12 0 0 0 0 0 0");
    std::filesystem::create_directory(work.path() / "sub");
    std::filesystem::copy_file(work.path() / "a.ovb", work.path() / "sub" / "other name.bin");
    const RunResult a = run_program(orvdis_binary(), {"a.ovb", "--native"}, {work.path(), "", 0});
    const RunResult b =
        run_program(orvdis_binary(), {"--native", "sub/other name.bin"}, {work.path(), "", 0});
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err + b.err, "");
}

}  // namespace

namespace {

// One run of an image under `options`, in one of the four ways a
// user asks for it: either listing, to standard output or to list.txt,
// which starts out holding `precious` text (or, for the native listing,
// does not exist), so that any touch of it shows.
struct ListingRun {
    bool native;
    bool to_file;
};

constexpr const char* precious = "precious\n";

std::string describe(const ListingRun& way) {
    return std::string(way.native ? "native" : "disassembly") + (way.to_file ? " to list.txt" : " to stdout");
}

RunResult run_listing(const TempDir& work, const std::string& image, const ListingRun& way,
                      RunOptions options) {
    const std::filesystem::path list = work.path() / "list.txt";
    std::filesystem::remove(list);
    if (!way.native) {
        std::ofstream(list, std::ios::binary) << precious;
    }
    std::vector<std::string> args = {image};
    if (way.native) {
        args.push_back("--native");
    }
    if (way.to_file) {
        args.insert(args.end(), {"--out", "list.txt"});
    }
    options.cwd = work.path();
    return run_program(orvdis_binary(), args, options);
}

// What the run left as its listing: standard output, or list.txt; "" when
// list.txt is missing.
std::string listing_left(const TempDir& work, const ListingRun& way, const RunResult& run) {
    if (!way.to_file) {
        return run.out;
    }
    std::string text;
    return read_file((work.path() / "list.txt").string(), text) ? text : "";
}

// The output a run that fails must leave: nothing on standard output, and
// list.txt as it was (holding `precious`, or missing).
void expect_output_untouched(const TempDir& work, const ListingRun& way, const RunResult& run) {
    EXPECT_EQ(run.out, "");
    const std::filesystem::path list = work.path() / "list.txt";
    if (way.native) {
        EXPECT_FALSE(std::filesystem::exists(list)) << describe(way);
    } else {
        std::string text;
        EXPECT_TRUE(read_file(list.string(), text));
        EXPECT_EQ(text, precious) << describe(way);
    }
}

constexpr unsigned long long kib = 1024;
constexpr unsigned long long mib = 1024 * kib;

// The least address space in which the loader's arrays for a full-size
// image fit: then header.ovb, which claims a full count but holds no
// records, is rejected as truncated rather than for memory.
unsigned long long least_for_the_arrays(const TempDir& work) {
    return least_where(0, 256 * mib, 4 * kib, [&](unsigned long long limit) {
        return run_program(orvdis_binary(), {"header.ovb"}, {work.path(), "", limit}).err ==
               "truncated at 0\n";
    });
}
constexpr ListingRun every_way[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// Names the way in test listings.
void PrintTo(const ListingRun& way, std::ostream* os) {
    *os << describe(way);
}

class AddressSpaceSweep : public testing::TestWithParam<ListingRun> {};

// Under any address-space limit a run either lists the whole image or
// ends with "oom" and leaves the output untouched: never a signal, never
// part of a listing. The limits cross each allocation: by the megabyte
// from where the program starts to just below where the image's arrays
// fit, then by 64 KB on past the label flags, the output stream and its
// buffer, to where the whole listing is written.
TEST_P(AddressSpaceSweep, EndsInOomOrWholeListing) {
    if (const char* why = cannot_measure_memory(sanitized_limit)) {
        GTEST_SKIP() << why;
    }
    const ListingRun& way = GetParam();
    TempDir work;
    write_full_size_image(work.path() / "big.ovb");
    write_image(work.path() / "empty.ovb", "image 0");
    write_image(work.path() / "header.ovb", "image 1000000");
    const unsigned long long start = least_where(0, 256 * mib, 4 * kib, [&](unsigned long long limit) {
        return run_program(orvdis_binary(), {"empty.ovb"}, {work.path(), "", limit}).status == 0;
    });
    const RunResult unlimited = run_listing(work, "big.ovb", way, {});
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    const std::string whole = listing_left(work, way, unlimited);
    ASSERT_TRUE(whole.ends_with(way.native ? "\nnative 31 3 999993 0 0 0 0\n" : "\n  [999999] op31 ?\n"));

    const unsigned long long arrays_fit = least_for_the_arrays(work);
    int oom = 0;
    int listed = 0;
    // Once a limit lists, every greater one takes the same path: the fine
    // steps stop after two that list.
    int listed_in_a_row = 0;
    for (unsigned long long limit = start; listed_in_a_row < 2 && limit < arrays_fit + 16 * mib;
         limit += limit + 256 * kib < arrays_fit ? mib : 64 * kib) {
        const RunResult run = run_listing(work, "big.ovb", way, {{}, "", limit});
        SCOPED_TRACE("under " + std::to_string(limit / kib) + " KB");
        ASSERT_EQ(run.signal, 0);
        if (run.status == 0) {
            ++listed;
            ++listed_in_a_row;
            EXPECT_EQ(run.err, "");
            const std::string left = listing_left(work, way, run);
            ASSERT_TRUE(left == whole) << "not the whole listing: " << first_difference(left, whole);
        } else {
            ++oom;
            listed_in_a_row = 0;
            ASSERT_EQ(run.err, "oom\n");
            ASSERT_EQ(run.status, 1);
            expect_output_untouched(work, way, run);
        }
    }
    EXPECT_GT(oom, 0);
    EXPECT_GT(listed, 0);
    std::printf("%s: limits from %llu KB, the image's arrays fit from %llu KB: %d oom, %d listed\n",
                describe(way).c_str(), start / kib, arrays_fit / kib, oom, listed);
}

INSTANTIATE_TEST_SUITE_P(Run, AddressSpaceSweep, testing::ValuesIn(every_way), [](const auto& test) {
    return std::string(test.param.native ? "Native" : "Disassembly") +
           (test.param.to_file ? "ToFile" : "ToStdout");
});

// The label flags cannot be had, neither with the arrays nor on their own:
// that "oom", which comes once the records are read, ends the run before
// the output is opened. An image of 40,000 instructions is read into its
// own arrays, so the least address space in which they fit (head.ovb,
// which holds no records, is then cut at 0) leaves no room for the flags
// (5,000 bytes): the load holds nothing else it could give back. The
// limits go 64 KB past it, where the listing's block does not fit.
TEST(Run, LabelFlagsOutOfMemoryEndsTheRun) {
    if (const char* why = cannot_measure_memory(sanitized_limit)) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    constexpr std::uint64_t count = 40'000;
    ASSERT_TRUE(write_generated_image(
        (work.path() / "big.ovb").string(), ImageHeader{count}, count, [](std::uint64_t j) {
            return ImageRecord{.opcode = static_cast<std::uint8_t>(j % 32),
                               .operands = {static_cast<std::int64_t>(j * 7 % count)}};
        }));
    write_image(work.path() / "head.ovb", "image " + std::to_string(count));
    const unsigned long long arrays_fit = least_where(0, 256 * mib, 4 * kib, [&](unsigned long long limit) {
        return run_program(orvdis_binary(), {"head.ovb"}, {work.path(), "", limit}).err == "truncated at 0\n";
    });
    for (const unsigned long long limit : {arrays_fit, arrays_fit + 64 * kib}) {
        for (const ListingRun& way : every_way) {
            SCOPED_TRACE(describe(way) + " under " + std::to_string(limit / kib) + " KB");
            const RunResult run = run_listing(work, "big.ovb", way, {{}, "", limit});
            EXPECT_EQ(run.err, "oom\n");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.signal, 0);
            expect_output_untouched(work, way, run);
        }
    }
}

// Where huge pages are refused, arrays of 2 MB or more are read through a
// 192 KB block of the load's own, taken before the first record is read:
// in the least address space in which arrays, flags and block fit
// (head.ovb, which holds no records, is then cut at 0), less 64 KB, the
// arrays and flags fit and the block does not, and the run ends in "oom"
// with the output untouched.
TEST(Run, ReadBlockOutOfMemoryEndsTheRun) {
    if (const char* why = cannot_measure_memory(sanitized_limit)) {
        GTEST_SKIP() << why;
    }
    if (under_emulator()) {
        GTEST_SKIP() << "the emulator takes no prctl(PR_SET_THP_DISABLE)";
    }
    TempDir work;
    constexpr std::uint64_t count = 60'000;
    ASSERT_TRUE(write_generated_image(
        (work.path() / "big.ovb").string(), ImageHeader{count}, count,
        [](std::uint64_t j) { return ImageRecord{.opcode = static_cast<std::uint8_t>(j % 32)}; }));
    write_image(work.path() / "head.ovb", "image " + std::to_string(count));
    RunOptions options{work.path(), "", 0};
    options.huge_pages_off = true;
    const unsigned long long all_fit = least_where(0, 256 * mib, 4 * kib, [&](unsigned long long limit) {
        RunOptions limited = options;
        limited.address_space_limit = limit;
        return run_program(orvdis_binary(), {"head.ovb"}, limited).err == "truncated at 0\n";
    });
    options.address_space_limit = all_fit - 64 * kib;
    const RunResult run = run_program(orvdis_binary(), {"big.ovb"}, options);
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.out, "");
}

// Short of memory before each step, with the image whole or cut: the
// faults come in the order the run meets the steps, the arrays' "oom",
// then "truncated at j". The limits are set from the least address space
// in which the load's memory fits, with a margin against a page's
// difference between runs. The listing's block then fits in what a read
// block leaves, where there is one: its "oom" is met with a smaller
// image, in LabelFlagsOutOfMemoryEndsTheRun.
TEST(Run, ShortOfMemoryFaultsInTheRunsOrder) {
    if (const char* why = cannot_measure_memory(sanitized_limit)) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_full_size_image(work.path() / "cut.ovb");
    std::filesystem::resize_file(work.path() / "cut.ovb", header_size + 500'000 * record_size + 20);
    write_image(work.path() / "header.ovb", "image 1000000");
    const unsigned long long arrays_fit = least_for_the_arrays(work);
    struct Row {
        const char* image;
        unsigned long long limit;
        const char* err;
        int status;
    };
    const Row rows[] = {
        {"cut.ovb", arrays_fit - 64 * kib, "oom\n", 1},
        {"cut.ovb", arrays_fit + 64 * kib, "truncated at 500000\n", 2},
        {"cut.ovb", arrays_fit + 4 * mib, "truncated at 500000\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.image) + " under " + std::to_string(row.limit / kib) + " KB");
        const ListingRun way{false, true};
        const RunResult run = run_listing(work, row.image, way, {{}, "", row.limit});
        EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.signal, 0);
        expect_output_untouched(work, way, run);
    }
}

// A limit on the program's own resources that any small tool fits in.
struct TightLimit {
    const char* name;
    RunOptions options;
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const TightLimit& c, std::ostream* os) {
    *os << c.name;
}

// The least stack, in 4 KB steps, in which the C library starts a program
// that does nothing, every time: the start of the stack moves by up to a
// few KB from run to run.
unsigned long long least_stack_to_start() {
    for (unsigned long long limit = 8 * kib; limit <= 256 * kib; limit += 4 * kib) {
        bool starts = true;
        for (int attempt = 0; attempt < 20 && starts; ++attempt) {
            starts = run_program("/bin/true", {}, {"", "", 0, limit}).status == 0;
        }
        if (starts) {
            return limit;
        }
    }
    return 0;
}

class ListsWhole : public testing::TestWithParam<TightLimit> {};

// A good image lists whole under the limit, in each of the four ways, a
// few times over.
TEST_P(ListsWhole, UnderATightLimit) {
    TightLimit c = GetParam();
    if (c.options.stack_limit != 0) {
        if (sanitized) {
            GTEST_SKIP() << "a sanitizer's runtime needs more stack than the program";
        }
        if (under_emulator()) {
            GTEST_SKIP()
                << "under an emulator the stack limit binds the emulator, which needs more than the program";
        }
        const unsigned long long starts = least_stack_to_start();
        ASSERT_NE(starts, 0u);
        // And a page for the program's own frames, far less than a buffer.
        c.options.stack_limit = starts + 4 * kib;
        std::printf("stack limit %llu KB\n", c.options.stack_limit / kib);
    }
    TempDir work;
    write_image(work.path() / "p.ovb", big_description(3000));
    for (const ListingRun& way : every_way) {
        const RunResult unlimited = run_listing(work, "p.ovb", way, {});
        ASSERT_EQ(unlimited.status, 0) << unlimited.err;
        const std::string whole = listing_left(work, way, unlimited);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const RunResult run = run_listing(work, "p.ovb", way, c.options);
            SCOPED_TRACE(describe(way) + ", signal " + std::to_string(run.signal));
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.signal, 0);
            const std::string left = listing_left(work, way, run);
            EXPECT_TRUE(left == whole) << "not the whole listing: " << first_difference(left, whole);
        }
    }
}

const TightLimit tight_limits[] = {
    // No large buffer on the stack; the value is found by probing.
    {"StackTheCLibraryNeeds", {.stack_limit = 1}},
    // The three standard streams and one more: the input must be closed
    // before the output is opened.
    {"OpenFilesStandardStreamsAndOne", {.open_files_limit = 4}},
};

INSTANTIATE_TEST_SUITE_P(Run, ListsWhole, testing::ValuesIn(tight_limits),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
