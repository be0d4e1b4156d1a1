// Runs as on kernels that help less: mappings of a huge page or more placed
// off a huge-page boundary (before 6.7), and huge pages refused. The
// listings must be the same bytes, and "oom" must come where it comes
// otherwise; only the speed may differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"

namespace {

// Sizes whose arrays fill at least one huge page, the first with a tail
// of small pages half as large; the last is the cap.
constexpr std::size_t counts[] = {75'000, 100'000, 1'000'000};

// `count` instructions cycling through every opcode, jumps naming
// instructions all over the image.
void write_sized_image(const std::filesystem::path& path, std::size_t count) {
    ASSERT_TRUE(write_generated_image(path.string(), ImageHeader{count}, count, [&](std::uint64_t j) {
        return ImageRecord{
            .opcode = static_cast<std::uint8_t>(j % 32),
            .exponent = static_cast<std::uint8_t>(j % 256),
            .operands = {static_cast<std::int64_t>(j * 7 % count), static_cast<std::int64_t>(~j)}};
    })) << path;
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
        write_sized_image(work.path() / "p.ovb", count);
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

// With the unaligned path a run still ends in "oom" where the memory is
// not there: far too little for the arrays, and room for the arrays but
// not for the label flags and the listing's block, before the output is
// opened. That holds only if moving the arrays to a boundary never holds
// more than they keep.
TEST(Run, UnalignedMappingsOutOfMemory) {
    if (cannot_preload() != nullptr) {
        GTEST_SKIP() << cannot_preload();
    }
    if (under_emulator()) {
        GTEST_SKIP() << "under an emulator the limit counts the emulator's own memory";
    }
    TempDir work;
    write_sized_image(work.path() / "big.ovb", 1'000'000);
    write_image(work.path() / "header.ovb", "image 1000000");

    RunOptions options = misaligned(work);
    options.address_space_limit = 24 * kib * kib;
    RunResult run = run_program(orvdis_binary(), {"big.ovb", "--out", "out.txt"}, options);
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);

    const unsigned long long arrays_fit =
        least_where(0, 256 * kib * kib, 4 * kib, [&](unsigned long long limit) {
            RunOptions probe = misaligned(work);
            probe.address_space_limit = limit;
            return run_program(orvdis_binary(), {"header.ovb"}, probe).err == "truncated at 0\n";
        });
    options.address_space_limit = arrays_fit + 16 * kib;
    static_cast<void>(shifted(work));
    run = run_program(orvdis_binary(), {"big.ovb", "--out", "out.txt"}, options);
    EXPECT_GE(shifted(work), 1u) << "the unaligned path was not taken";
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
    EXPECT_FALSE(std::filesystem::exists(work.path() / "out.txt"));
}

}  // namespace
