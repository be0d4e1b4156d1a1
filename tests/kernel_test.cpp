// Runs as on kernels that help less: mappings of whole huge pages placed
// off a huge-page boundary (before 6.7), and huge pages refused. The
// listings must be the same bytes, and "oom" must come where it comes
// otherwise; only the speed may differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"

namespace {

// Sizes whose arrays are mapped in huge pages, one of them past a batch
// and every opcode; the last is the cap.
constexpr std::size_t counts[] = {6'300, 100'000, 1'000'000};

void write_image(const std::filesystem::path& path, std::size_t count) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(build_image("image " + std::to_string(count), bytes, error)) << error;
    std::string record(48, '\0');
    for (std::size_t j = 0; j < count; ++j) {
        record[0] = static_cast<char>(j % 32);
        record[1] = static_cast<char>(j % 256);
        const std::uint64_t target = j * 7 % count;
        for (std::size_t i = 0; i < 8; ++i) {
            record[8 + i] = static_cast<char>(target >> (8 * i) & 0xff);
            record[16 + i] = static_cast<char>(~j >> (8 * i) & 0xff);
        }
        bytes += record;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

const std::string shift_log = "shifted.log";

RunOptions misaligned(const TempDir& work, bool room_below = true) {
    RunOptions options{work.path(), "", 0};
    options.environment = {std::string("LD_PRELOAD=") + ORVDIS_MISALIGNED_MMAP,
                           "ORVDIS_SHIFT_LOG=" + (work.path() / shift_log).string()};
    if (!room_below) {
        options.environment.emplace_back("ORVDIS_REFUSE_HINTS=1");
    }
    return options;
}

// How many mappings the preloaded library shifted.
std::size_t shifted(const TempDir& work) {
    std::string log;
    static_cast<void>(read_file((work.path() / shift_log).string(), log));
    std::filesystem::remove(work.path() / shift_log);
    return log.size() / std::string("shifted\n").size();
}

// Where the first differing line is, for a failure message.
std::string first_difference(const std::string& a, const std::string& b) {
    std::size_t line = 1;
    std::size_t pos = 0;
    while (pos < a.size() && pos < b.size() && a[pos] == b[pos]) {
        line += a[pos] == '\n' ? 1 : 0;
        ++pos;
    }
    return pos == a.size() && pos == b.size() ? "none" : "line " + std::to_string(line);
}

const char* cannot_preload() {
    if (sanitized) {
        return "a sanitizer's runtime must be the first library loaded";
    }
    return nullptr;
}

struct KernelCase {
    const char* name;
    bool misaligned;         // mappings of whole huge pages placed off the boundary
    bool huge_pages_off;     // prctl(PR_SET_THP_DISABLE): advice for huge pages refused
    bool room_below = true;  // the pages below a misaligned mapping are free
};

void PrintTo(const KernelCase& c, std::ostream* os) {
    *os << c.name;
}

class OlderKernel : public testing::TestWithParam<KernelCase> {};

TEST_P(OlderKernel, ListsTheSameBytes) {
    const KernelCase& c = GetParam();
    if (c.misaligned && cannot_preload() != nullptr) {
        GTEST_SKIP() << cannot_preload();
    }
    if (c.huge_pages_off && under_emulator()) {
        GTEST_SKIP()
            << "qemu-user does not take prctl(PR_SET_THP_DISABLE); the cross run lists under 64 KB pages "
               "instead";
    }
    TempDir work;
    for (const std::size_t count : counts) {
        write_image(work.path() / "p.ovb", count);
        for (const char* mode : {"", "--native"}) {
            SCOPED_TRACE(std::to_string(count) + " instructions " + mode);
            std::vector<std::string> args = {"p.ovb"};
            if (*mode != '\0') {
                args.push_back(mode);
            }
            const RunResult usual = run_program(orvdis_binary(), args, {work.path(), "", 0});
            ASSERT_EQ(usual.status, 0) << usual.err;
            RunOptions options =
                c.misaligned ? misaligned(work, c.room_below) : RunOptions{work.path(), "", 0};
            options.huge_pages_off = c.huge_pages_off;
            const RunResult run = run_program(orvdis_binary(), args, options);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_TRUE(run.out == usual.out) << "first difference: " << first_difference(run.out, usual.out);
            if (c.misaligned) {
                // Every such mapping comes back off the boundary, so each
                // one shifted took the unaligned path.
                // Without room below, the mapping of a huge page more is
                // shifted too.
                EXPECT_GE(shifted(work), c.room_below ? 1u : 2u) << "the unaligned path was not taken";
            }
        }
    }
}

const KernelCase kernel_cases[] = {
    {"UnalignedMappings", true, false},
    {"HugePagesOff", false, true},
    {"UnalignedMappingsHugePagesOff", true, true},
    {"UnalignedMappingsNoRoomBelow", true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Run, OlderKernel, testing::ValuesIn(kernel_cases),
                         [](const auto& test) { return std::string(test.param.name); });

constexpr unsigned long long kib = 1024;

// The least address-space limit, to 4 KB, under which `holds` is true.
template <typename Holds>
unsigned long long least_limit(Holds holds) {
    unsigned long long low = 0;
    unsigned long long high = 256 * kib * kib;
    while (high - low > 4 * kib) {
        const unsigned long long middle = low + (high - low) / 2 / (4 * kib) * (4 * kib);
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

// With the unaligned path a run still ends in "oom" where the memory is
// not there: far too little for the arrays, and room for the arrays but
// not for the label flags, before the output is opened. That holds only
// if moving the arrays to a boundary never holds more than they keep.
TEST(Run, UnalignedMappingsOutOfMemory) {
    if (cannot_preload() != nullptr) {
        GTEST_SKIP() << cannot_preload();
    }
    if (under_emulator()) {
        GTEST_SKIP() << "under an emulator the limit counts the emulator's own memory";
    }
    TempDir work;
    write_image(work.path() / "big.ovb", 1'000'000);
    std::string header;
    std::string error;
    ASSERT_TRUE(build_image("image 1000000", header, error)) << error;
    std::ofstream(work.path() / "header.ovb", std::ios::binary) << header;

    RunOptions options = misaligned(work);
    options.address_space_limit = 24 * kib * kib;
    RunResult run = run_program(orvdis_binary(), {"big.ovb", "--out", "out.txt"}, options);
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);

    const unsigned long long arrays_fit = least_limit([&](unsigned long long limit) {
        RunOptions probe = misaligned(work);
        probe.address_space_limit = limit;
        return run_program(orvdis_binary(), {"header.ovb"}, probe).err == "truncated at 0\n";
    });
    options.address_space_limit = arrays_fit + 64 * kib;
    static_cast<void>(shifted(work));
    run = run_program(orvdis_binary(), {"big.ovb", "--out", "out.txt"}, options);
    EXPECT_GE(shifted(work), 1u) << "the unaligned path was not taken";
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "out.txt"));
}

}  // namespace
